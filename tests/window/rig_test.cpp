// The display rig itself: a private X server, a window and a software GL 3.3 core context.
#include <gtest/gtest.h>

#include <SDL.h>
#include <dlfcn.h>
#include <cstdlib>
#include <cstring>

TEST(Rig, EnvironmentIsUnattended)
{
    const char *display = getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display[0], ':');
    EXPECT_STREQ(getenv("GD_NO_MSGBOX"), "1");
    EXPECT_STREQ(getenv("LIBGL_ALWAYS_SOFTWARE"), "1");
}

TEST(Rig, SdlOpensAWindowWithACoreContext)
{
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_Window *w = SDL_CreateWindow("rig", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320, 200,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    SDL_GLContext ctx = SDL_GL_CreateContext(w);
    ASSERT_NE(ctx, nullptr) << SDL_GetError();
    using GetString = const unsigned char *(*)(unsigned);
    auto getString = (GetString)SDL_GL_GetProcAddress("glGetString");
    ASSERT_NE(getString, nullptr);
    // Any renderer will do, as long as it gives a 3.3 core context.
    const char *renderer = (const char *)getString(0x1F01); // GL_RENDERER
    ASSERT_NE(renderer, nullptr);
    EXPECT_NE(renderer[0], 0);
    using GetIntegerv = void (*)(unsigned, int *);
    auto getIntegerv = (GetIntegerv)SDL_GL_GetProcAddress("glGetIntegerv");
    ASSERT_NE(getIntegerv, nullptr);
    int major = 0, minor = 0;
    getIntegerv(0x821B, &major); // GL_MAJOR_VERSION
    getIntegerv(0x821C, &minor); // GL_MINOR_VERSION
    EXPECT_GE(major * 10 + minor, 33) << renderer;
    int x = 0, y = 0;
    SDL_GetWindowSize(w, &x, &y);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 200);
    SDL_GL_DeleteContext(ctx);
    SDL_DestroyWindow(w);
    SDL_Quit();
}

// Display and GL driver libraries may keep blocks until exit and be unloaded before it; the rig of a sanitized
// build must not count such blocks as leaks of ours (their frames name no module).
TEST(Rig, BlocksKeptByAnUnloadedLibraryAreNotOurLeaks)
{
    void *lib = dlopen(GD_FAKE_DRIVER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto keep = (void (*)())dlsym(lib, "fake_driver_keep_block");
    ASSERT_NE(keep, nullptr);
    keep();
    EXPECT_EQ(dlclose(lib), 0);
}
