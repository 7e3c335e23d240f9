// The bench's peer: the relay's pacing (1 ms timer resolution, a 4 ms sleep
// per pass) with nothing in the pass, or with only the one recv and the one
// send that every pass of the protocol costs, so that the relay's rate and
// CPU use can be read against what Wine gives such a loop on this machine.
//   pass_peer seconds          sleep only
//   pass_peer seconds port     recv 8 + send 16 per pass, to 127.0.0.1:port
// Prints "passes N".
#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 10;
  int port = argc > 2 ? atoi(argv[2]) : 0;
  timeBeginPeriod(1);
  SOCKET s = INVALID_SOCKET;
  if (port) {
    WSADATA wsa;
    WSAStartup(0x0202, &wsa);
    s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((u_short)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (const sockaddr *)&addr, sizeof addr) != 0) return 2;
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&on, sizeof on);
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
  }
  char packet[16] = {'A', 'P', 'A', 'D'};
  char rx[8];
  DWORD end = GetTickCount() + (DWORD)seconds * 1000;
  long passes = 0;
  while ((long)(end - GetTickCount()) > 0) {
    if (s != INVALID_SOCKET) {
      recv(s, rx, sizeof rx, 0);
      send(s, packet, sizeof packet, 0);
    }
    Sleep(4);
    passes++;
  }
  if (s != INVALID_SOCKET) closesocket(s);
  timeEndPeriod(1);
  printf("passes %ld\n", passes);
  return 0;
}
