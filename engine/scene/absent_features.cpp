// Members of the engine's facades that stand for features of the full
// application which the library build does not carry: its user interface, FBX
// and Alembic exchange, the learned tracker and detector, gyro sequences and
// burned-in overlays. Each answers "not available" (-99), its fixed result or
// nothing, so the engine code that calls them links and behaves predictably.

#include "engine/autotrack/blip_access.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/placeholders.h"
#include "engine/scene/shot_access.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"
#include "engine/ui/cam_view.h"

void CvxI::ReloadToolbar(int) {}
void CvxI::UpdatePanels() {}
void CvxI::FlushDLists() {}
void CvxI::ScrollSolverViewToEnd() {}
void CvxI::MaybeRelaunchAdvLensPanel() {}
void CvxI::AdjustWindows() {}
void CvxI::CamVuExpand() {}
void CvxI::RemoveRedrawNotify(HWND) {}
void CvxI::AddRedrawNotify(HWND) {}
void CvxI::UndoRedoMenu() {}
void CvxI::InitMenu() {}
void CvxI::MenuHit(int) {}
void CvxI::UpdateMenuKeys() {}
void CvxI::FillTBar() {}
void CvxI::ReloadPlaybar() {}
void CvxI::Export() {}
void CvxI::ShowTimeBar(int) {}
void CvxI::SetPanel(int) {}
void CvxI::NoPanel() {}
void CvxI::MultiExport() {}
void CvxI::LaunchSceneInfo() {}
void CvxI::XYZPan_Changed() {}
void CvxI::RedrawTBar() {}
int CvxI::RedrAll(int) { return 0; }
int CvxI::OpenCleanup(const char*, int) { return 1; }
int CvxI::ReadFBXMesh(const char*, Mint*) { return kNotInThisBuild; }
int CvxI::FBXImport(const char*) { return kNotInThisBuild; }
int CvxI::FBXExport(const char*) { return kNotInThisBuild; }
int CvxI::ABCExport(const char*) { return kNotInThisBuild; }

int ShotAccess::SaveGyroSequence(ShInt) { return 0; }
ImgBuffer* ShotAccess::BurnInImage(ShInt, int, ImgBuffer* image) { return image; }

int TrackerAccess::NNRefineTracker(TkInt) { return kNotInThisBuild; }
int TrackerAccess::NNRunHigh(TkInt, int, int) { return kNotInThisBuild; }
int BlipAccess::NNFindBlipsInRange(ShInt, int, int) { return kNotInThisBuild; }

void MeshAccess::DrawFraggleCSMesh(Mint) {}
double MeshAccess::HitSolidMesh(Mint, int, PoinT, CamView*) { return 0.0; }
void CamView::COGLDrawSolidMesh(Mint) {}
