// The bridge's sources are added beside this file.
namespace Trivex {
int libraryVersion() { return 1; }
}  // namespace Trivex
