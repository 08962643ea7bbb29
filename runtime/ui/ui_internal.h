// Window-service internals shared by the files of runtime/ui.
#ifndef KOR_UI_INTERNAL_H
#define KOR_UI_INTERNAL_H

#include <cstdint>

#include "kor/window.h"

namespace kor::ui {

bool is_live_window(const void* w);
KorWindow* target_window();
// Queues a message for a window's loop (NULL: for the next loop that asks).
// false when the window is gone.
bool post_window_message(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

}  // namespace kor::ui

#endif
