// The pages of the service as the page table calls them: every one sees the service, the request
// and its form. client_pages.cpp holds the client's, web_pages.cpp those of visitors and
// account_pages.cpp the account pages.
#pragma once

#include <string>

#include "directory/directory_service.h"
#include "directory/form_fields.h"

using PageHandler = PageResponse (*)(DirectoryService&, const PageRequest&, const FormFields&);

PageResponse register_ip(DirectoryService& service, const PageRequest& request, const FormFields& form);
PageResponse unregister_ip(DirectoryService& service, const PageRequest& request, const FormFields& form);
PageResponse test_server_page(DirectoryService& service, const PageRequest& request, const FormFields& form);
PageResponse check_member_name(DirectoryService& service, const PageRequest& request, const FormFields& form);
PageResponse create_member_page(DirectoryService& service, const PageRequest& request, const FormFields& form);
PageResponse version(DirectoryService& service, const PageRequest& request, const FormFields& form);

PageResponse member_directory(DirectoryService& service, const PageRequest& request, const FormFields& form);
PageResponse download(DirectoryService& service, const PageRequest& request, const FormFields& form);
PageResponse html_tools(DirectoryService& service, const PageRequest& request, const FormFields& form);
PageResponse help_index(DirectoryService& service, const PageRequest& request, const FormFields& form);
PageResponse help_topic(DirectoryService& service, const PageRequest& request, const FormFields& form);
PageResponse health(DirectoryService& service, const PageRequest& request, const FormFields& form);
PageResponse metrics(DirectoryService& service, const PageRequest& request, const FormFields& form);
// "/name" and "/name/rest": 302 to the member's computer while linked.
PageResponse public_address_page(DirectoryService& service, const std::string& name, const std::string& rest);

PageResponse manage_account_page(DirectoryService& service, const PageRequest& request, const FormFields& form);
