// Interim, weak stand-in until the migration lands. Delete this file then: a
// static library may pick a weak stand-in over the real definition.
#include "settings/migration.h"

__attribute__((weak)) migrate::Outcome migrate::run() { return {}; }
