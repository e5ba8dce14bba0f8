#pragma once

#include <termios.h>

// What the handler of RestoreOnSignals puts back, told by the owners of raw mode, the alternate screen and the
// cursor as they change the terminal. Everything lives in static storage, so the handlers need nothing else.
namespace orvik::term::signal_restore {

// Remembers the settings to put back on `fd`, and the raw ones that a continue takes again; false (and nothing
// remembered) when another raw mode holds them.
bool hold_settings(int fd, const termios& saved, const termios& raw);
// The settings found are being put back: a signal still puts them back, a continue no longer makes them raw.
void putting_back_settings();
void drop_settings();

// The alternate screen is about to be entered on `fd`: a signal leaves it and shows the cursor.
void screen_entered(int fd);
// The alternate screen is being left: a signal still leaves it, a continue no longer enters it.
void screen_leaving(int fd);
// Back on the main screen: a signal still shows the cursor, until cursor_shown.
void screen_left(int fd);
// The screen was never entered after all.
void screen_not_entered(int fd);
void cursor_shown(int fd);

// How many times a continue after a stop has taken the terminal again.
unsigned times_taken_again();

}  // namespace orvik::term::signal_restore
