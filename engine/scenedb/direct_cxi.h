#pragma once
// The engine application object's scene store, for code that reaches the
// scene without a CvxI at hand. Set by engine start-up, cleared at tear-down.

class Scene;

extern Scene* direct_cxi;
