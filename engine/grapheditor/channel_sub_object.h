#pragma once
// ChannelSubObject: the seed path, solved path or solved velocity of one
// camera or object: position, pan, tilt and roll, the field of view of its
// camera and a distance, shown in the scene's display axes and in degrees.
// An edit keys only the component of the path key that the channel shows;
// Postcalculate recomputes the path and field-of-view splines between keys.
#include "engine/grapheditor/channel_node.h"

struct HexKey;
struct UIFixer;

enum SubObjectKind : int {
    kSubSeed = 0,
    kSubSolved = 1,
    kSubVelocity = 2,
};

enum SubObjectChannel : int {
    kSoChX = 0,
    kSoChY = 1,
    kSoChZ = 2,
    kSoChPan = 3,
    kSoChTilt = 4,
    kSoChRoll = 5,
    kSoChFov = 6,
    kSoChDist = 7,
    kSoChannels = 8,
};

class ChannelSubObject : public ChannelNode {
public:
    ChannelSubObject(Gredit* editor, Pint object, int subKind);
    ~ChannelSubObject() override;
    void GetName(RString& out) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return subKind == kSubVelocity ? 0x9020 : 0x5020; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return kSoChannels; }
    void ChannelName(int channel, RString& out) override;
    int GetChannelPrimary(int) override { return -1; }
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int DefaultChannelDrawn() override { return subKind == kSubVelocity ? -1 : 0; }
    int GlitchMap(int channel, ChannelNode*& node, int& mapped) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    void Precalculate() override;
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;
    void Postcalculate() override;
    void TrackName(int channel, RString& out) override { ChannelName(channel, out); }
    int IsTrackUsed(int) override { return 1; }

    // The displayed channel whose stored component's key bits channel c uses:
    // Y and Z exchange places when the display swaps them.
    int TweakChan(int c) const;
    // The bit (0-5: x, y, z, tilt, pan, roll) of the stored component that
    // channel c (0-5) keys.
    int ComponentBit(int c) const;

    Pint object;
    int32_t subKind;
    UIFixer* fixer = nullptr;
    Pint effCamera = -1;
    int32_t swapYZ = 0;

private:
    int Mode() const { return subKind == kSubSeed ? 1 : 0; }
    bool Seed() const { return subKind == kSubSeed; }
    int ReadKey(int frame, HexKey& key) const;
};
