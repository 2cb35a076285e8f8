// The game-wide generator state.
#include "misc/rnd.h"

uint64_t game_rnd_seed = 12345;
