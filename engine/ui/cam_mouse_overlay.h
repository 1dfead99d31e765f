#pragma once
// The base of the camera views' mouse overlays: at most one is installed on
// the engine instance at a time (CvxI::InstallMouse), which owns it.

class CamMouseOverlay {
public:
    virtual const char* ClassName() const { return "CamMouseOverlay"; }
    virtual ~CamMouseOverlay() = default;
};
