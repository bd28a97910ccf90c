// The synchronous exchange with the directory service that dialogs and the installer use, on the
// user-interface thread, with the progress window (dialog 143) shown while it runs.
#pragma once

#include <optional>
#include <string>

struct Window;

// Sends one request for `page` (POST with the form as the body, or GET with it as the query) and
// reads the answer line. `form` holds fields already encoded and joined by "&" (or null); with
// send_address the form begins with "ip=" and this computer's address on the connection.
// Returns the response's status: 500 when none was read or the exchange failed before reading.
// *answer is set only with status 200 (the empty text when the answer line is empty). Transport
// failures and any status but 200 are shown in a "Request Error!" box owned by `parent`; with no
// directory service set up nothing is sent and that is said instead.
int service_request(Window* parent, bool post, const char* page, const char* form, const char* progress_title,
                    std::optional<std::string>* answer, bool send_address);
