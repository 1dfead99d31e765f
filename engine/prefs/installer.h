#pragma once
// Registry step of installation tooling: makes sure the engine's registry key
// exists, recording this build's version text when it is created. Nothing in
// the engine calls it.

// 0, or the registry error code of the failed step.
long Installer();
