#pragma once
// Start-up hook of the hierarchy tracker; the library build has nothing to prepare.
void BuildArbLanc();
