/*
 * Fills the main window's status controls in one pass from the saved counters, the live connection
 * count and the port last stored by set_started_port. Port, count and painter are atomics, so
 * other threads can set them without a lock while the user-interface thread refreshes. A stopped
 * server gets "n/a" or an empty text in place of its start time and addresses, so nothing from the
 * last run stays on show.
 */
#include "server/status_block.h"

#include "core/http_dates.h"
#include "core/server_config.h"
#include "platform/network_addresses.h"
#include "server/secure_listener.h"
#include "ui/message_hub.h"

std::atomic<uint32_t> active_connections{0};

static std::atomic<uint16_t> last_started_port{0};
static std::atomic<StatusPicturePainter> status_picture_painter{nullptr};

void set_started_port(uint16_t port) { last_started_port = port; }
uint16_t started_port() { return last_started_port; }

void set_status_picture_painter(StatusPicturePainter painter) { status_picture_painter = painter; }

static void paint_picture(Window* window, int place, int bitmap) {
    // The pointer is loaded once, so the test and the call use the same painter even when another
    // thread installs one in between.
    if (StatusPicturePainter painter = status_picture_painter.load()) painter(window, place, bitmap);
}

void refresh_server_status(Window* main_window, bool running) {
    // Ten digits and the end, enough for 4294967295. The four counters below share it, each
    // overwriting the one before.
    char number[11];
    set_control_text(main_window, control_total_hits, number_text(number, server_config.TotalHits));
    set_control_text(main_window, control_page_hits, number_text(number, server_config.PageHits));
    set_control_text(main_window, control_bytes_sent, number_text(number, server_config.BytesSent));
    set_control_text(main_window, control_active_threads, number_text(number, active_connections.load()));
    set_control_text(main_window, control_last_request,
                     server_config.LastRequestDate[0] ? server_config.LastRequestDate : "n/a");
    set_control_text(main_window, control_started_at, running ? clock_text().text : "n/a");
    set_control_text(main_window, control_server_status, running ? "Running..." : "Stopped!");
    // localhost reaches this computer alone: a phone at home needs the address on the network, with
    // the port the server listens on now.
    set_control_text(main_window, control_lan_address, running ? first_lan_url(started_port()).c_str() : "");
    char secure[320] = "";
    if (running) secure_listener_status(secure, sizeof secure);
    set_control_text(main_window, control_secure_status, secure);
    paint_picture(main_window, place_server_picture, running ? bitmap_running : bitmap_stopped);
    enable_control(main_window, control_browse, running);
}
