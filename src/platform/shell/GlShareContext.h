#pragma once

namespace zelm::platform {

// The web views draw through one GL context that all of them share. Qt
// makes it while the application object is built, and with it loads the
// GL driver: with Mesa that is ~70 ms of start-up and ~30 MB of memory
// (llvmpipe brings LLVM), paid by an app that shows no web page yet.
//
// deferGlShareContext(), called before the application object, puts an
// empty context in its place; createGlShareContext(), called before the
// first web engine profile, makes it. Without the first call the second
// does nothing, so code that runs without main() (tests) keeps Qt's way.
void deferGlShareContext();
void createGlShareContext();

} // namespace zelm::platform
