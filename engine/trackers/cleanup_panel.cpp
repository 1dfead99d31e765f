#include "engine/trackers/cleanup.h"

// The clean-up panel's methods; the panel itself is built elsewhere.
void Cleanup::InitPanel(HWND) {}
void Cleanup::LoadPanel(HWND) {}
void Cleanup::ReportResults(HWND) {}
void Cleanup::Update(HWND) {}
void Cleanup::PanelCommand(HWND, int, int, WPARAM) {}
void Cleanup::SpinnerChange(HWND, WPARAM, LPARAM) {}
void Cleanup::EnableUI(HWND, int) {}
