// The names of the link statistics' causes: one table for every view.
#include "server/net_stats.h"

const char* netEndCauseName(int cause) {
    static const char* const names[NET_END_CAUSES] = {"link-timeout",     "peer-closed", "receive-error",
                                                      "peer-not-reading", "stop",        "replaced"};
    return cause >= 0 && cause < NET_END_CAUSES ? names[cause] : "lost";
}
