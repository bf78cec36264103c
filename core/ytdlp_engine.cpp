#include "core/ytdlp_engine.h"

namespace tunwick {

bool ytdlp_engine_available()
{
    // This build carries no in-process engine.
    return false;
}

} // namespace tunwick
