// viewer: generates a world, runs update ticks and writes one frame of it, seen from the given camera, as a PNG.
//
//   viewer --world game --quality 1 --cam 128,40,128 --yaw 30 --pitch -25 --out shot.png
#include <cstdio>
#include <cstring>
#include <string>

#include "viewerCore.h"

int main(int argc, char **argv)
{
    ViewerOptions opt;
    opt.appDir = GD_DEFAULT_APP_DIR;
    std::string out = "viewer.png";
    for (int i = 1; i + 1 < argc; i += 2)
        if (!strcmp(argv[i], "--out"))
            out = argv[i + 1];
    if (!viewer_parse_args(argc, argv, opt))
    {
        fputs(viewer_usage(), stderr);
        return 2;
    }
    int rc = 1;
    if (viewer_start(opt))
    {
        // Two frames: the first uploads the whole terrain, the second is drawn from settled textures.
        bool drawn = viewer_frame(0.05f) && viewer_frame(0.05f);
        if (!drawn)
            fprintf(stderr, "viewer: the frame was not drawn\n");
        else if (!viewer_save_png(out.c_str()))
            fprintf(stderr, "viewer: can't capture or write %s\n", out.c_str());
        else
        {
            printf("viewer: wrote %s\n", out.c_str());
            rc = 0;
        }
    }
    viewer_stop();
    return rc;
}
