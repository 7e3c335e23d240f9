// kit_xdnd: drops files onto an X window by the XDND protocol, as a file
// manager does, so that Wine's X11 driver turns the drop into the real
// WM_DROPFILES of the window under the point (an HDROP built by the system in
// the target's process, only when the window accepts files).
//
// Usage:  kit_xdnd <x window id> <root x> <root y> <unix path> [<unix path> ...]
// Prints one line and exits with:
//   0  "dropped"   the target accepted the drop and said it is finished
//   3  "refused"   the target answered that it does not take the drop here
//   1  "error: ..." anything else (no answer in time, no display)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>

namespace {

enum { XDND_VERSION = 5, ANSWER_TIMEOUT_MS = 10000 };

struct Atoms {
    Atom selection, enter, position, status, leave, drop, finished, action_copy, uri_list, targets;
};

Display* dpy;
Window source, target;
Atoms A;
std::string uri_list;

Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

void intern_atoms(void) {
    A.selection = atom("XdndSelection");
    A.enter = atom("XdndEnter");
    A.position = atom("XdndPosition");
    A.status = atom("XdndStatus");
    A.leave = atom("XdndLeave");
    A.drop = atom("XdndDrop");
    A.finished = atom("XdndFinished");
    A.action_copy = atom("XdndActionCopy");
    A.uri_list = atom("text/uri-list");
    A.targets = atom("TARGETS");
}

// RFC 3986: everything but the unreserved characters and '/' is percent-encoded.
std::string file_uri(const char* path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const unsigned char* p = (const unsigned char*)path; *p; p++) {
        unsigned char c = *p;
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     strchr("-._~/", c);
        if (plain) {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void send_client(Atom type, long l1, long l2, long l3, long l4) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.display = dpy;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)source;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(dpy, target, False, NoEventMask, &e);
    XFlush(dpy);
}

// The drop's data, asked for by the target at any time after the enter.
void answer_selection(const XSelectionRequestEvent* r) {
    XEvent reply;
    memset(&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = r->requestor;
    reply.xselection.selection = r->selection;
    reply.xselection.target = r->target;
    reply.xselection.time = r->time;
    reply.xselection.property = None;
    Atom prop = r->property != None ? r->property : r->target;
    if (r->target == A.uri_list) {
        XChangeProperty(dpy, r->requestor, prop, A.uri_list, 8, PropModeReplace,
                        (const unsigned char*)uri_list.data(), (int)uri_list.size());
        reply.xselection.property = prop;
    } else if (r->target == A.targets) {
        Atom offered[2] = {A.targets, A.uri_list};
        XChangeProperty(dpy, r->requestor, prop, XA_ATOM, 32, PropModeReplace, (const unsigned char*)offered, 2);
        reply.xselection.property = prop;
    }
    XSendEvent(dpy, r->requestor, False, NoEventMask, &reply);
    XFlush(dpy);
}

long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Serves selection requests until a client message of the type arrives; 0
// with it in *out, -1 when none comes in time.
int wait_message(Atom type, XClientMessageEvent* out) {
    long end = now_ms() + ANSWER_TIMEOUT_MS;
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == SelectionRequest) answer_selection(&e.xselectionrequest);
            if (e.type == ClientMessage && e.xclient.message_type == type) {
                *out = e.xclient;
                return 0;
            }
        }
        long left = end - now_ms();
        if (left <= 0) return -1;
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, (int)(left < 100 ? left : 100));
    }
}

int fail(const char* what) {
    printf("error: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: kit_xdnd <window> <root x> <root y> <path>...\n");
        return 64;
    }
    target = (Window)strtoul(argv[1], NULL, 0);
    long x = strtol(argv[2], NULL, 0), y = strtol(argv[3], NULL, 0);
    for (int i = 4; i < argc; i++) uri_list += file_uri(argv[i]) + "\r\n";
    dpy = XOpenDisplay(NULL);
    if (!dpy) return fail("cannot open the display");
    intern_atoms();
    source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, A.selection, source, CurrentTime);
    if (XGetSelectionOwner(dpy, A.selection) != source) return fail("cannot own XdndSelection");

    // Version in the top byte; bit 0 clear: the types are the three given here.
    send_client(A.enter, (long)XDND_VERSION << 24, (long)A.uri_list, 0, 0);
    send_client(A.position, 0, (x << 16) | (y & 0xFFFF), CurrentTime, (long)A.action_copy);
    XClientMessageEvent status;
    if (wait_message(A.status, &status) != 0) return fail("no XdndStatus from the target");
    if (!(status.data.l[1] & 1)) {
        send_client(A.leave, 0, 0, 0, 0);
        printf("refused\n");
        return 3;
    }
    send_client(A.drop, 0, CurrentTime, 0, 0);
    XClientMessageEvent finished;
    if (wait_message(A.finished, &finished) != 0) return fail("no XdndFinished from the target");
    printf("dropped\n");
    XCloseDisplay(dpy);
    return 0;
}
