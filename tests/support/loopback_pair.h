// A TCP connection over loopback with both ends in the test's own process: the server end for the
// code under test, the client end for the test to play the browser.
#pragma once

struct LoopbackPair {
    int server = -1;  // the accepted end
    int client = -1;  // the connecting end
};

// A fresh pair (the ends are the caller's to close). A positive `client_receive_buffer` is set as the
// client's SO_RCVBUF before it connects, so that its window stays small from the start. Aborts when
// the system cannot make the pair: no test can go on without it.
LoopbackPair connect_loopback_pair(int client_receive_buffer = 0);
