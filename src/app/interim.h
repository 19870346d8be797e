#pragma once
// INTERIM declarations of neighbours' interfaces that are not in the tree
// yet, written against the names their owners give them. When a module
// lands, delete its block here (and its weak stand-in in interim_stub.cpp)
// and include the module's own header instead.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/app_shared.h"
#include "core/worker_link.h"
#include "core/channel.h"
#include "core/local_time.h"
#include "render/render.h"
#include "settings/settings.h"
#include "capture/capture.h"
#include "deliver/deliver.h"
#include "output/output.h"

