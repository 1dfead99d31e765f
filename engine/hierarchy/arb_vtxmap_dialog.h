#pragma once
// The vertex weight map dialog (template 228): the selected hierarchy
// object's weight image and its channel, importing or clearing it, and
// writing the mesh's texture layout as a painting guide. The handlers are
// CvxI members (CvxI::LaunchVtxMapDialog, InitVtxMapPanel,
// VtxMapPanelCommand); failures are boxed and logged, since the library's
// boxes show nothing.

#include "engine/platform/window_types.h"

constexpr int kVtxMapDialog = 228;
constexpr int kVtxMapImport = 1, kVtxMapCancel = 2;
constexpr int kVtxMapFileName = 2227, kVtxMapBrowse = 2228, kVtxMapClear = 2229, kVtxMapUnwrap = 2230;
constexpr int kVtxMapChannel = 2201;
// The channel button's base image and its options for channels 0-3.
constexpr int kVtxMapChannelBase = 27;
constexpr int kVtxMapChannelImages[4] = {28, 29, 30, 41};

// Box captions and texts.
constexpr const char* kVtxMapImportCaption = "Vertex Weight Map import";
constexpr const char* kVtxMapImportFailed = "Import operation failed: %s";
constexpr const char* kUnwrapCaption = "Mesh unwrap";
constexpr const char* kUnwrapNoMesh =
    "No mesh, or none of its vertices have been associated with this object as of yet, via lasso or paint.";
constexpr const char* kUnwrapFailed = "Couldn't write the image, or the mesh had no texture coordinates";

INT_PTR VtxMapDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
