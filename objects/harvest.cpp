// Placeholder until the object readers land: every object is left unrecognised.
#include "objects/harvest.h"

#include "numbering/error_code.h"

namespace velomark {

void HarvestObjectIds(const char*, IdPools&) { throw ERR_STALE_CHECK; }

}  // namespace velomark
