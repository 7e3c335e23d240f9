// The relay's real RelayIo: the loader, Windows Sockets, Sleep and standard
// output. Everything here is a thin call; the decisions live in relay.cpp.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "relay.h"

namespace {

SOCKET g_sock = INVALID_SOCKET;

void* win_load_library(const char* name) { return (void*)LoadLibraryA(name); }

void* win_find_proc(void* library, const char* name) { return (void*)GetProcAddress((HMODULE)library, name); }

void win_net_start() {
    WSADATA wsa;
    WSAStartup(0x0202, &wsa);
}

// Windows answers a connect to a loopback port where nothing listens with
// SYN retries, about two seconds in all; asked not to retry, it refuses at
// once. Windows 7 and Wine do not know the request: the attempt's own time
// limit then keeps the schedule.
void ask_no_syn_retries(SOCKET s) {
    TCP_INITIAL_RTO_PARAMETERS rto;
    rto.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
    rto.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
    DWORD returned = 0;
    WSAIoctl(s, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &returned, nullptr, nullptr);
}

// Waits up to budget_ms for a started connect; 0 when it has connected.
int wait_connected(SOCKET s, unsigned budget_ms) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv;
    tv.tv_sec = (long)(budget_ms / 1000);
    tv.tv_usec = (long)(budget_ms % 1000) * 1000;
    // Windows reports a refused non-blocking connect as an exception, not as
    // writable; the socket's error settles it either way.
    if (select(0, nullptr, &writable, &failed, &tv) <= 0 || FD_ISSET(s, &failed) || !FD_ISSET(s, &writable))
        return -1;
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&err, &len) != 0 || err != 0) return -1;
    return 0;
}

int win_connect_once(int port, unsigned budget_ms) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return -1;
    ask_no_syn_retries(s);
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((u_short)(port & 0xFFFF));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int started = connect(s, (const sockaddr*)&addr, sizeof addr) == 0 || WSAGetLastError() == WSAEWOULDBLOCK;
    if (!started || wait_connected(s, budget_ms) != 0) {
        closesocket(s);
        return -1;
    }
    // Every 16-byte packet must leave at once, not wait to be merged.
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof on);
    g_sock = s;
    return 0;
}

int win_net_recv(char* buf, int len) { return recv(g_sock, buf, len, 0); }

int win_net_send(const char* buf, int len) { return send(g_sock, buf, len, 0); }

int win_net_error() { return WSAGetLastError(); }

void win_net_close() {
    if (g_sock != INVALID_SOCKET) closesocket(g_sock);
    g_sock = INVALID_SOCKET;
}

// An end in host order; one of another family than IPv4 is unreadable.
int read_end(const sockaddr_in& a, PadEnd* end) {
    if (a.sin_family != AF_INET) return -1;
    end->addr = ntohl(a.sin_addr.s_addr);
    end->port = ntohs(a.sin_port);
    return 0;
}

// A connection lost since the connect has no peer to read: unreadable too.
int win_net_ends(PadEnd* local, PadEnd* remote) {
    sockaddr_in here, there;
    int here_len = sizeof here, there_len = sizeof there;
    memset(&here, 0, sizeof here);
    memset(&there, 0, sizeof there);
    if (getsockname(g_sock, (sockaddr*)&here, &here_len) != 0) return -1;
    if (getpeername(g_sock, (sockaddr*)&there, &there_len) != 0) return -1;
    if (read_end(here, local) != 0 || read_end(there, remote) != 0) return -1;
    return 0;
}

// A zero linger time makes closesocket send a reset. The ordinary close of a
// connection to itself would leave it in TIME_WAIT on the game's own port,
// and on a Linux host (under Wine) a game that then listens there without
// asking for address reuse is refused the port for a minute.
void win_net_drop() {
    if (g_sock != INVALID_SOCKET) {
        linger now;
        now.l_onoff = 1;
        now.l_linger = 0;
        setsockopt(g_sock, SOL_SOCKET, SO_LINGER, (const char*)&now, sizeof now);
    }
    win_net_close();
}

void win_sleep_ms(unsigned ms) { Sleep(ms); }

unsigned win_clock_ms() { return GetTickCount(); }

int win_console_mode(unsigned* mode) {
    DWORD m = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &m)) return -1;
    *mode = m;
    return 0;
}

void win_set_console_mode(unsigned mode) { SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode); }

void (*g_on_end)();

// Runs on a thread of its own; FALSE lets the default handler end the program.
BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
        event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        g_on_end();
    return FALSE;
}

// A console program that has user32 loaded (this one links it, for the window
// below) is a Windows program to the system: logging off and shutting down no
// longer reach its console handler, only the windows it has. This hidden
// top-level window (a message-only one gets no broadcast) is told instead.
const wchar_t session_class[] = L"kalyth_pad_session";
// How long the start waits for the window at most.
const DWORD session_wait_ms = 5000;

LRESULT CALLBACK on_session_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_QUERYENDSESSION) return TRUE;
    if (msg == WM_ENDSESSION) {
        // The program is ended once this returns, the session being over.
        if (wp) g_on_end();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Makes the window; whether it was made.
int make_session_window() {
    WNDCLASSW wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = on_session_message;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = session_class;
    if (!RegisterClassW(&wc)) return 0;
    return CreateWindowExW(0, session_class, session_class, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                           wc.hInstance, nullptr) != nullptr;
}

DWORD WINAPI session_window_thread(void* made) {
    int ok = make_session_window();
    SetEvent((HANDLE)made);
    if (!ok) return 0;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}

void win_on_console_end(void (*on_end)()) {
    g_on_end = on_end;
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // The window is waited for: a program that ends while one of its threads
    // is still making its first window may not end with its own exit code
    // (under Wine it then ends with 1). Without the window the relay still
    // runs; only the end of a session would then leave the motors running.
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!made) return;
    HANDLE t = CreateThread(nullptr, 0, session_window_thread, made, 0, nullptr);
    if (t) {
        WaitForSingleObject(made, session_wait_ms);
        CloseHandle(t);
    }
    // Left open when the wait ran out: the thread may still signal it.
    if (!t || WaitForSingleObject(made, 0) == WAIT_OBJECT_0) CloseHandle(made);
}

// Redirected standard output is fully buffered on Windows: without the flush a
// pipe or a log would see nothing until the program ends.
void win_print(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

const RelayIo win_io = {
    win_load_library, win_find_proc,    win_net_start,        win_connect_once,   win_net_ends, win_net_drop,
    win_net_recv,     win_net_send,     win_net_error,        win_net_close,      win_sleep_ms, win_clock_ms,
    win_print,        win_console_mode, win_set_console_mode, win_on_console_end,
};

}  // namespace

const RelayIo* pad_win_io() { return &win_io; }
