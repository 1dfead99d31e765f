#pragma once
// The hierarchy tracking panel's spinners: seven channel spinners that set
// the selected object's channel data of the kind the panel shows (or delete
// its lock-value keys), and the key-every spinner. The handlers are CvxI
// members (CvxI::ArbTrackPanelSpinner, ArbTrackPanelGenSpinner).

#include "engine/platform/window_types.h"

constexpr int kArbSpinX = 2214, kArbSpinY = 2215, kArbSpinZ = 2216, kArbSpinPan = 2217, kArbSpinTilt = 2218,
              kArbSpinRoll = 2219, kArbSpinDistance = 2220;
constexpr int kArbSpinKeyEvery = 2241;

struct ArbChannelSpinner {
    int id;
    const char* undoText;
    int channel;     // with the scene's axis setting 0
    int altChannel;  // with any other axis setting: Y and Z swap
};
extern const ArbChannelSpinner kArbChannelSpinners[7];

// The spinner's row, null for another id.
const ArbChannelSpinner* FindArbChannelSpinner(int id);

// Where the handlers read Shift and Ctrl (the window layer's key state;
// tests put their own here).
extern SHORT (*arb_panel_key_state)(int key);
