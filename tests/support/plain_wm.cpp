// A window manager for tests that gives the focus only when asked to: it maps, moves and
// minimises windows and honours _NET_ACTIVE_WINDOW, but focuses nothing on map or on restore, as
// desktops with focus-stealing prevention behave towards a program that does not ask properly.
// It also reports on stdout, one line each, what a test wants to see:
//   READY                      once it manages the screen
//   ACTIVATE <window> <source> <time>   every activation request it honoured
//   STARTUP <message>          every startup-notification message sent to the screen
//
// With --system-tray it is no window manager but an XEmbed system tray that shows nothing: it
// owns the screen's _NET_SYSTEM_TRAY_S<n> selection, announces itself, prints READY and keeps
// the selection until it is ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

bool g_other_wm = false;

int on_error(Display*, XErrorEvent* error) {
  // Windows go away while we handle them; only a refused redirect matters.
  if (error->error_code == BadAccess) g_other_wm = true;
  return 0;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

void set_wm_state(Display* d, Window w, long state) {
  const long data[2] = {state, None};
  const Atom wm_state = atom(d, "WM_STATE");
  XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data), 2);
}

int run_system_tray(Display* d) {
  const Window root = DefaultRootWindow(d);
  const Window owner = XCreateSimpleWindow(d, root, -1, -1, 1, 1, 0, 0, 0);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
  const Atom selection = atom(d, name.c_str());
  XSetSelectionOwner(d, selection, owner, CurrentTime);
  if (XGetSelectionOwner(d, selection) != owner) return 3;
  XClientMessageEvent announce{};
  announce.type = ClientMessage;
  announce.window = root;
  announce.message_type = atom(d, "MANAGER");
  announce.format = 32;
  announce.data.l[0] = CurrentTime;
  announce.data.l[1] = static_cast<long>(selection);
  announce.data.l[2] = static_cast<long>(owner);
  XSendEvent(d, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&announce));
  XSync(d, False);
  std::printf("READY\n");
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);  // dock requests are left unanswered: nothing is shown
  }
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  XSetErrorHandler(on_error);
  if (argc > 1 && std::strcmp(argv[1], "--system-tray") == 0) return run_system_tray(d);
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask | PropertyChangeMask);
  XSync(d, False);
  if (g_other_wm) return 2;

  // Enough of EWMH for programs to ask for activation instead of setting the focus themselves.
  const Window check = XCreateSimpleWindow(d, root, -1, -1, 1, 1, 0, 0, 0);
  XChangeProperty(d, root, atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  XChangeProperty(d, check, atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  XChangeProperty(d, check, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("plain-wm"), 8);
  const Atom supported[] = {atom(d, "_NET_ACTIVE_WINDOW"), atom(d, "_NET_SUPPORTING_WM_CHECK")};
  XChangeProperty(d, root, atom(d, "_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported), 2);
  const Atom active = atom(d, "_NET_ACTIVE_WINDOW");
  const Atom change_state = atom(d, "WM_CHANGE_STATE");
  const Atom startup_begin = atom(d, "_NET_STARTUP_INFO_BEGIN");
  const Atom startup_more = atom(d, "_NET_STARTUP_INFO");
  XSync(d, False);
  std::printf("READY\n");
  std::fflush(stdout);

  std::map<Window, std::string> startup;  // messages in pieces, by sending window
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case MapRequest:
        XMapWindow(d, e.xmaprequest.window);
        set_wm_state(d, e.xmaprequest.window, NormalState);
        break;
      case ConfigureRequest: {
        XWindowChanges changes{};
        changes.x = e.xconfigurerequest.x;
        changes.y = e.xconfigurerequest.y;
        changes.width = e.xconfigurerequest.width;
        changes.height = e.xconfigurerequest.height;
        changes.border_width = e.xconfigurerequest.border_width;
        changes.sibling = e.xconfigurerequest.above;
        changes.stack_mode = e.xconfigurerequest.detail;
        XConfigureWindow(d, e.xconfigurerequest.window,
                         static_cast<unsigned>(e.xconfigurerequest.value_mask), &changes);
        break;
      }
      case ClientMessage: {
        const XClientMessageEvent& m = e.xclient;
        if (m.message_type == change_state && m.data.l[0] == IconicState) {
          set_wm_state(d, m.window, IconicState);
          XUnmapWindow(d, m.window);
        } else if (m.message_type == active) {
          XMapRaised(d, m.window);
          set_wm_state(d, m.window, NormalState);
          XSetInputFocus(d, m.window, RevertToPointerRoot, CurrentTime);
          XChangeProperty(d, root, active, XA_WINDOW, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&m.window), 1);
          std::printf("ACTIVATE 0x%lx %ld %ld\n", m.window, m.data.l[0], m.data.l[1]);
          std::fflush(stdout);
        } else if (m.message_type == startup_begin || m.message_type == startup_more) {
          std::string& text = startup[m.window];
          if (m.message_type == startup_begin) text.clear();
          const size_t len = strnlen(m.data.b, 20);
          text.append(m.data.b, len);
          if (len < 20) {  // a NUL ends the message
            std::printf("STARTUP %s\n", text.c_str());
            std::fflush(stdout);
            startup.erase(m.window);
          }
        }
        break;
      }
      default:
        break;
    }
  }
}
