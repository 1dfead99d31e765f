#pragma once
// The lens preset manager's start-up.

// Creates the lens preset manager (once) and rebuilds its list.
void InitLensManager();
