// The relay's real RelayIo: the loader, Windows Sockets, Sleep and standard
// output. Everything here is a thin call; the decisions live in relay.cpp.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "relay.h"

namespace {

SOCKET g_sock = INVALID_SOCKET;

void *win_load_library(const char *name) { return (void *)LoadLibraryA(name); }

void *win_find_proc(void *library, const char *name) {
  return (void *)GetProcAddress((HMODULE)library, name);
}

void win_net_start() {
  WSADATA wsa;
  WSAStartup(0x0202, &wsa);
}

int win_connect_once(int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((u_short)(port & 0xFFFF));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (const sockaddr *)&addr, sizeof addr) != 0) {
    closesocket(s);
    return -1;
  }
  // Every 16-byte packet must leave at once, not wait to be merged.
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&on, sizeof on);
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  g_sock = s;
  return 0;
}

int win_net_recv(char *buf, int len) { return recv(g_sock, buf, len, 0); }

int win_net_send(const char *buf, int len) { return send(g_sock, buf, len, 0); }

int win_net_error() { return WSAGetLastError(); }

void win_net_close() {
  if (g_sock != INVALID_SOCKET) closesocket(g_sock);
  g_sock = INVALID_SOCKET;
}

void win_sleep_ms(unsigned ms) { Sleep(ms); }

// Redirected standard output is fully buffered on Windows: without the flush a
// pipe or a log would see nothing until the program ends.
void win_print(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

const RelayIo win_io = {
    win_load_library, win_find_proc, win_net_start, win_connect_once, win_net_recv,
    win_net_send,     win_net_error, win_net_close, win_sleep_ms,     win_print,
};

}  // namespace

const RelayIo *pad_win_io() { return &win_io; }
