// INTERIM, weak stand-ins for the neighbours' modules named in interim.h:
// small honest behaviour so the shell runs end to end. Delete each block when
// its module lands (a static library may pick a weak stand-in over the real
// definition, so leaving them in is not safe).

#include "app/interim.h"
#include "i18n/i18n.h"

#define ORV_WEAK __attribute__((weak))

