#pragma once
// The installation identity: a permanent id per user folder, kept in
// "machtoken.dat" there, so that a scene records which installation created
// it (scene attribute 99) and which wrote it last (100).
//
// The file is 16 bytes in host byte order: the id (8), then two 32-bit check
// words derived from the id alone, which tell a damaged or foreign file from
// one of ours.

#include <cstdint>

#include "engine/scene/ruid.h"

constexpr char kMachineTokenFile[] = "machtoken.dat";

// The installation's creator id, never 0. The first call of a process reads
// the file in the user folder or, when it is missing, short or does not
// check, makes a new id and writes it there (a folder that cannot be written
// gives an id for this process only). Later calls answer from memory.
RUID CreatorID();

// The two check words of an id.
void MachineTokenChecks(RUID id, uint32_t& first, uint32_t& second);

// Forgets the id held in memory, so that the next CreatorID reads the file
// again (tests, and a change of user folder).
void ForgetCreatorID();
