// Kor$DELAY: the drivers wait between lock attempts with it (1000 ms between
// the attempts of a stale-lock recovery).
#include <chrono>
#include <thread>

#include "kor/services.h"

extern "C" void Kor$DELAY(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
