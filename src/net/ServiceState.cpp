/*
 * Hands out one shared service state, built on its first use.
 */
#include "net/ServiceState.h"

namespace velmora::net {

TServiceState& ServiceState()
{
    static TServiceState state;
    return state;
}

} // namespace velmora::net
