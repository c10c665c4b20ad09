#include "ui/bounce.h"

void BounceStep(uint32_t maximum, uint32_t& position, bool& rising) {
  if (rising) {
    if (position >= maximum || maximum - position <= BOUNCE_STEP) {
      position = maximum;
      rising = false;
    } else {
      position += BOUNCE_STEP;
    }
    return;
  }
  // Clamped at 0 so that a maximum that is no multiple of the step cannot wrap.
  if (position <= BOUNCE_STEP) {
    position = 0;
    rising = true;
  } else {
    position -= BOUNCE_STEP;
  }
}
