// Input that reached this program's own windows. A page's gesture is the user's only when a
// button or a key was pressed while the window that shows it was in front: the session's last
// input (GetLastInputInfo) alone would count keys typed into another program, or pressed while
// the window sat in the tray, and it counts a mouse moved over the page or a key held down (its
// auto-repeat) as much as a press. The presses come from the system's raw input, which reports
// every button and key of the session to a window of ours whatever window has the focus: input
// to the page reaches the engine's own windows (children of ours, in the engine's processes),
// never our message queue, but it makes our top-level window the foreground one.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <set>

#include "shell/shell.h"

namespace qv::shell::win {

class OwnInput;

// What the system says about windows and time; a test stands in for it.
class InputFacts {
 public:
  virtual ~InputFacts() = default;
  virtual DWORD now() const = 0;  // GetTickCount's clock, which input messages carry too
  virtual HWND foreground() const = 0;
  virtual HWND top_level(HWND window) const = 0;
  virtual bool ours(HWND top) const = 0;   // a window of this process
  virtual bool shown(HWND top) const = 0;  // visible and not minimised
  // Starts telling `input` of the session's presses and releases.
  virtual void listen(OwnInput&) {}
  // Tells it at once of input the system has queued and not yet handed over: a request can
  // arrive before the press that made it has been read from the queue.
  virtual void deliver_pending() const {}
};
std::unique_ptr<InputFacts> system_input_facts();

class OwnInput {
 public:
  // How long after the press a request still counts as its (a click's handler runs at once).
  static constexpr DWORD kRecentMs = 1000;

  explicit OwnInput(std::unique_ptr<InputFacts> facts);

  // What the system reports. `key` tells the keys apart; `when` is on facts' clock.
  void button_pressed(DWORD when);
  void key(unsigned key, bool down, DWORD when);

  // The time of the latest press, while a shown window of this program is in front; else none.
  std::optional<DWORD> latest() const;
  // Whether a button or a new key press reached `window`'s own top-level window within
  // kRecentMs, that window then and now in front and shown.
  bool recent_to(HWND window) const;

 private:
  struct Press {
    DWORD when = 0;
    HWND top = nullptr;  // the window of ours in front then
  };
  void pressed(DWORD when);

  std::unique_ptr<InputFacts> facts_;
  std::set<unsigned> held_;  // keys down: their auto-repeat is no new press
  std::optional<Press> last_;
};

// The application's one, on the system's facts; the first call starts listening.
OwnInput& own_input(App& app);

}  // namespace qv::shell::win
