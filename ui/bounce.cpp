#include "ui/bounce.h"

void BounceStep(uint32_t maximum, uint32_t& position, uint32_t& rising) {
  if (rising != 0) {
    if (position >= maximum || maximum - position <= BOUNCE_STEP) {
      position = maximum;
      rising = 0;
    } else {
      position += BOUNCE_STEP;
    }
    return;
  }
  // Clamped at 0 so that a maximum that is no multiple of the step cannot wrap.
  if (position <= BOUNCE_STEP) {
    position = 0;
    rising = 1;
  } else {
    position -= BOUNCE_STEP;
  }
}
