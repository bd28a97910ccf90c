// Application window messages: the hub between the program's threads.
#pragma once

constexpr unsigned WMU_TRAY_MENU_CLOSED = 1024;
constexpr unsigned WMU_SHUTDOWN = 1025;
constexpr unsigned WMU_RUN_INSTALLER = 1026;
constexpr unsigned WMU_START_SERVER = 1027;
constexpr unsigned WMU_REQUEST_DONE = 1028;
constexpr unsigned WMU_LIST_ADD = 1029;
constexpr unsigned WMU_LIST_REPLACE = 1030;
constexpr unsigned WMU_FIRST_LINK_DONE = 1031;
constexpr unsigned WMU_FIRST_LINK_FAILED = 1032;
constexpr unsigned WMU_WORKER_BUSY = 1033;
constexpr unsigned WMU_WORKER_IDLE = 1034;
constexpr unsigned WMU_TRAY = 32868;

// Mouse messages carried in WMU_TRAY's lParam.
constexpr long WM_LBUTTONDOWN = 513;
constexpr long WM_RBUTTONDOWN = 516;
