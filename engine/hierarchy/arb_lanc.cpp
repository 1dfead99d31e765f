/*
 * Supplies an empty function body, so calling it changes nothing.
 */
#include "engine/hierarchy/arb_lanc.h"

void BuildArbLanc() {}
