// The display rig itself: a private X server, a window and a software GL 3.3 core context.
#include <gtest/gtest.h>

#include <SDL.h>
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
    const char *renderer = (const char *)getString(0x1F01); // GL_RENDERER
    ASSERT_NE(renderer, nullptr);
    EXPECT_NE(strstr(renderer, "llvmpipe"), nullptr) << renderer;
    int x = 0, y = 0;
    SDL_GetWindowSize(w, &x, &y);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 200);
    SDL_GL_DeleteContext(ctx);
    SDL_DestroyWindow(w);
    SDL_Quit();
}
