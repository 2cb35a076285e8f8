// The device layer's render, sampler and stage states and their application to GL; clears, viewport and
// transforms.
#include "render/glDeviceLocal.h"

using namespace gldev;

/* ---------------- GL state application ---------------- */

static GLenum gl_cmp(uint32_t f)
{
    // Indexed by the comparison's number, in the same order as the cases of the pixel epilogue's
    // alpha test, so 3 is "equal" in both. Entry 0 and numbers above 8 compare as GL_ALWAYS.
    static const GLenum t[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return f <= 8 ? t[f] : GL_ALWAYS;
}

// Factors not listed here fall back to GL_ONE, so an unknown value still gives GL a valid factor.
static GLenum gl_blend(uint32_t b)
{
    switch (b)
    {
    case BLEND_ZERO: return GL_ZERO;
    case BLEND_ONE: return GL_ONE;
    case BLEND_SRCCOLOR: return GL_SRC_COLOR;
    case BLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case BLEND_SRCALPHA: return GL_SRC_ALPHA;
    case BLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case BLEND_DESTALPHA: return GL_DST_ALPHA;
    case BLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case BLEND_DESTCOLOR: return GL_DST_COLOR;
    case BLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    default: return GL_ONE;
    }
}

static GLenum gl_blend_op(uint32_t op)
{
    switch (op)
    {
    case BLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case BLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case BLENDOP_MIN: return GL_MIN;
    case BLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

// The SAT forms stop at the ends and the plain ones wrap: incrementing 255 in an 8-bit stencil
// gives 255 with GL_INCR and 0 with GL_INCR_WRAP. Unknown operations keep the stored value.
static GLenum gl_stencil_op(uint32_t op)
{
    switch (op)
    {
    case STENCILOP_ZERO: return GL_ZERO;
    case STENCILOP_REPLACE: return GL_REPLACE;
    case STENCILOP_INCRSAT: return GL_INCR;
    case STENCILOP_DECRSAT: return GL_DECR;
    case STENCILOP_INVERT: return GL_INVERT;
    case STENCILOP_INCR: return GL_INCR_WRAP;
    case STENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

// Bits 0 to 3 stand for red, green, blue and alpha, so 5 writes red and blue only. Code that opens
// the mask for a clear or blit calls this to return to the recorded state.
void gldev::apply_color_mask()
{
    uint32_t m = rs[RS_COLORWRITEENABLE];
    glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
}

// Derives the GL scissor from rs and the stored box, so it also serves to undo a temporary change,
// as after dev_clear. It must run again when window_bound changes, because the row conversion
// depends on it.
void gldev::apply_scissor()
{
    if (rs[RS_SCISSORTESTENABLE])
    {
        glEnable(GL_SCISSOR_TEST);
        glScissor(scissor.left, target_row(scissor.top, scissor.bottom - scissor.top), scissor.right - scissor.left,
                  scissor.bottom - scissor.top);
    }
    else
        glDisable(GL_SCISSOR_TEST);
}

// Callers count rows from the top, while GL counts the window's from the bottom. In a window 600
// high a box at top 10 with height 100 starts at GL row 490; on an off-screen target it stays at
// 10.
int gldev::target_row(int top, int height) { return window_bound ? bb_height - top - height : top; }

void gldev::apply_viewport() { glViewport(viewport.x, target_row(viewport.y, viewport.height), viewport.width, viewport.height); }

// The window has depth and stencil planes of its own that the back buffer never has: their tests stay off there.
static bool depth_test_on(const uint32_t *r) { return r[RS_ZENABLE] && !(r == rs && window_bound); }
// The pointer comparison singles out the device's own array. A recorded array on a worker context
// follows its flag alone, whatever the device has bound.
static bool stencil_test_on(const uint32_t *r) { return r[RS_STENCILENABLE] && !(r == rs && window_bound); }

void gldev::set_window_bound(bool on)
{
    if (on == window_bound)
        return;
    // The flag is set before the calls below, since target_row and both test helpers read it.
    // Everything that depends on the kind of target is then applied again: clip origin, viewport,
    // scissor, depth and stencil tests.
    window_bound = on;
    // Image row 0 stays the first row shown, and the rasterizer's edge rule stays the top-left one.
    glClipControl(on ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    apply_viewport();
    apply_scissor();
    if (depth_test_on(rs))
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    if (stencil_test_on(rs))
        glEnable(GL_STENCIL_TEST);
    else
        glDisable(GL_STENCIL_TEST);
}

// Programs negate y after the half-pixel move, so a triangle clockwise on screen is counter-clockwise in GL's
// window space, GL's front face (glFrontFace(GL_CCW) at creation).
static void apply_cull(const uint32_t *r)
{
    switch (r[RS_CULLMODE])
    {
    case CULL_CW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
    case CULL_CCW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
    default:
        glDisable(GL_CULL_FACE);
        break;
    }
}

// GL takes function, reference and mask in one call, so a change to a single stencil state sends
// the group again. The values are set even while the test is off, so they are in place once it is
// enabled.
static void apply_stencil(const uint32_t *r)
{
    if (stencil_test_on(r))
        glEnable(GL_STENCIL_TEST);
    else
        glDisable(GL_STENCIL_TEST);
    glStencilFunc(gl_cmp(r[RS_STENCILFUNC]), (GLint)(r[RS_STENCILREF] & 0xff), r[RS_STENCILMASK]);
    glStencilOp(gl_stencil_op(r[RS_STENCILFAIL]), gl_stencil_op(r[RS_STENCILZFAIL]), gl_stencil_op(r[RS_STENCILPASS]));
    glStencilMask(r[RS_STENCILWRITEMASK]);
}

// One state of the array r (the device's rs, or a recorded draw's on a worker context, which keeps the whole
// scissor box).
static void apply_state(const uint32_t *r, DevRenderState s)
{
    switch (s)
    {
    case RS_ZENABLE:
        if (depth_test_on(r))
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        break;
    // The depth mask is independent of the test's flag, but GL writes no depth while the depth
    // test is disabled.
    case RS_ZWRITEENABLE: glDepthMask(r[s] != 0); break;
    case RS_ZFUNC: glDepthFunc(gl_cmp(r[s])); break;
    // Fill modes other than wireframe and point draw solid.
    case RS_FILLMODE: glPolygonMode(GL_FRONT_AND_BACK, r[s] == FILL_WIREFRAME ? GL_LINE : r[s] == FILL_POINT ? GL_POINT : GL_FILL); break;
    case RS_CULLMODE: apply_cull(r); break;
    case RS_ALPHABLENDENABLE:
        if (r[s])
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        break;
    case RS_SRCBLEND:
    // GL sets both factors together, so either state sends the pair, reading the other half from
    // the array.
    case RS_DESTBLEND: glBlendFunc(gl_blend(r[RS_SRCBLEND]), gl_blend(r[RS_DESTBLEND])); break;
    case RS_BLENDOP: glBlendEquation(gl_blend_op(r[s])); break;
    case RS_STENCILENABLE:
    case RS_STENCILFUNC:
    case RS_STENCILREF:
    case RS_STENCILMASK:
    case RS_STENCILWRITEMASK:
    case RS_STENCILFAIL:
    case RS_STENCILZFAIL:
    case RS_STENCILPASS: apply_stencil(r); break;
    case RS_COLORWRITEENABLE: glColorMask((r[s] & 1) != 0, (r[s] & 2) != 0, (r[s] & 4) != 0, (r[s] & 8) != 0); break;
    case RS_SCISSORTESTENABLE:
        if (r == rs)
            apply_scissor();
        else if (r[s])
            glEnable(GL_SCISSOR_TEST);
        else
            glDisable(GL_SCISSOR_TEST);
        break;
    default: break; // alpha test goes to the pixel program at the draw; lighting is recorded only
    }
}

// Expects an array of RS_COUNT values. Grouped states such as stencil are sent several times with
// equal values, so the order of the states doesn't matter.
void gldev::apply_render_states(const uint32_t *r)
{
    for (int s = 0; s < RS_COUNT; s++)
        apply_state(r, (DevRenderState)s);
}

// Writes the whole array before applying it, because grouped states read their neighbours and
// would otherwise send old values.
void gldev::set_default_states()
{
    rs[RS_ZENABLE] = 0; // no automatic depth-stencil surface
    rs[RS_ZWRITEENABLE] = 1;
    rs[RS_ZFUNC] = CMP_LESSEQUAL;
    rs[RS_FILLMODE] = FILL_SOLID;
    rs[RS_CULLMODE] = CULL_CCW;
    rs[RS_ALPHABLENDENABLE] = 0;
    rs[RS_SRCBLEND] = BLEND_ONE;
    rs[RS_DESTBLEND] = BLEND_ZERO;
    rs[RS_BLENDOP] = BLENDOP_ADD;
    rs[RS_ALPHATESTENABLE] = 0;
    rs[RS_ALPHAFUNC] = CMP_ALWAYS;
    rs[RS_ALPHAREF] = 0;
    rs[RS_STENCILENABLE] = 0;
    rs[RS_STENCILFUNC] = CMP_ALWAYS;
    rs[RS_STENCILREF] = 0;
    rs[RS_STENCILMASK] = 0xffffffff;
    rs[RS_STENCILWRITEMASK] = 0xffffffff;
    rs[RS_STENCILFAIL] = STENCILOP_KEEP;
    rs[RS_STENCILZFAIL] = STENCILOP_KEEP;
    rs[RS_STENCILPASS] = STENCILOP_KEEP;
    rs[RS_COLORWRITEENABLE] = 0xf;
    rs[RS_SCISSORTESTENABLE] = 0;
    rs[RS_LIGHTING] = 1;
    apply_render_states(rs);
    glBlendFunc(GL_ONE, GL_ZERO);
    memset(tss, 0, sizeof(tss));
}

// Takes the GL sampler and the state array as arguments, so it isn't tied to the device's own ss
// and sampler_objs.
void gldev::set_sampler_params(GLuint s, const uint32_t *st)
{
    auto wrap = [](uint32_t a) -> GLint {
        switch (a)
        {
        case TADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case TADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        case TADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        default: return GL_REPEAT;
        }
    };
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap(st[SAMP_ADDRESSU]));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap(st[SAMP_ADDRESSV]));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, wrap(st[SAMP_ADDRESSW]));
    // The colour is packed as alpha, red, green, blue from the top byte down, while GL wants red
    // first. 0x80FF0000 becomes red 1, green 0, blue 0 and alpha 128/255, about 0.5.
    uint32_t c = st[SAMP_BORDERCOLOR];
    float border[4] = {((c >> 16) & 255) / 255.f, ((c >> 8) & 255) / 255.f, (c & 255) / 255.f, (c >> 24) / 255.f};
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, st[SAMP_MAGFILTER] == TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    bool lin = st[SAMP_MINFILTER] == TEXF_LINEAR;
    GLint min;
    // GL joins the minification and mip filters in one parameter. Linear minification with point
    // mips gives GL_LINEAR_MIPMAP_NEAREST, and without a mip filter only the base level is
    // sampled.
    switch (st[SAMP_MIPFILTER])
    {
    case TEXF_POINT: min = lin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
    case TEXF_LINEAR: min = lin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
    default: min = lin ? GL_LINEAR : GL_NEAREST; break;
    }
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, min);
}

// Sends the sampler's complete state, which spares dev_set_sampler_state a mapping from each state
// to its GL parameter.
static void apply_sampler(int i) { set_sampler_params(sampler_objs[i], ss[i]); }

void gldev::set_default_samplers()
{
    // The GL sampler objects must exist before this runs, as the values are sent at once.
    for (int i = 0; i < DEV_MAX_SAMPLERS; i++)
    {
        ss[i][SAMP_ADDRESSU] = ss[i][SAMP_ADDRESSV] = ss[i][SAMP_ADDRESSW] = TADDRESS_WRAP;
        ss[i][SAMP_BORDERCOLOR] = 0;
        ss[i][SAMP_MAGFILTER] = ss[i][SAMP_MINFILTER] = TEXF_POINT;
        ss[i][SAMP_MIPFILTER] = TEXF_NONE;
        apply_sampler(i);
    }
}

/* ---------------- render and stage states ---------------- */

DevResult dev_set_render_state(DevRenderState state, uint32_t value)
{
    if (!dev_context || state < 0 || state >= RS_COUNT)
        return DEV_E_INVALIDCALL;
    // Stored first, since apply_state reads the value from the array. The alpha test states cause
    // no GL call here; sync_program picks them up from rs.
    rs[state] = value;
    apply_state(rs, state);
    return DEV_OK;
}

uint32_t dev_get_render_state(DevRenderState state)
{
    return (state >= 0 && state < RS_COUNT) ? rs[state] : 0;
}

DevResult dev_set_texture_stage_state(int stage, int type, uint32_t value)
{
    // Stage states are only recorded. Type 32 itself is accepted, so a row of tss needs 33
    // entries.
    if (stage < 0 || stage >= 8 || type < 0 || type > 32)
        return DEV_E_INVALIDCALL;
    tss[stage][type] = value;
    return DEV_OK;
}

DevResult dev_set_sampler_state(int sampler, DevSamplerState type, uint32_t value)
{
    if (!dev_context || sampler < 0 || sampler >= DEV_MAX_SAMPLERS || type < 0 || type >= SAMP_COUNT)
        return DEV_E_INVALIDCALL;
    ss[sampler][type] = value;
    apply_sampler(sampler);
    return DEV_OK;
}

uint32_t dev_get_sampler_state(int sampler, DevSamplerState type)
{
    if (sampler < 0 || sampler >= DEV_MAX_SAMPLERS || type < 0 || type >= SAMP_COUNT)
        return 0;
    return ss[sampler][type];
}

/* ---------------- clears, viewport, transforms ---------------- */

DevResult dev_clear(uint32_t flags, uint32_t color, float z, uint32_t stencil)
{
    if (!dev_context)
        return DEV_E_INVALIDCALL;
    // Binding comes first because it settles window_bound, which target_row needs below, and
    // attaches the targets that are to be cleared.
    if (!bind_targets())
        return DEV_E_INVALIDCALL;
    // The clear covers the viewport, cut down to the scissor box if that test is on. A viewport
    // from 0 to 640 with a scissor from 100 to 200 clears columns 100 to 199. An empty overlap
    // counts as success and must leave early, since glScissor rejects negative sizes.
    DevRect r = {viewport.x, viewport.y, viewport.x + viewport.width, viewport.y + viewport.height};
    if (rs[RS_SCISSORTESTENABLE])
    {
        r.left = r.left > scissor.left ? r.left : scissor.left;
        r.top = r.top > scissor.top ? r.top : scissor.top;
        r.right = r.right < scissor.right ? r.right : scissor.right;
        r.bottom = r.bottom < scissor.bottom ? r.bottom : scissor.bottom;
        if (r.right <= r.left || r.bottom <= r.top)
            return DEV_OK;
    }
    // GL clears ignore the viewport but obey the scissor, so the box is imposed through the
    // scissor even when the recorded test is off.
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.left, target_row(r.top, r.bottom - r.top), r.right - r.left, r.bottom - r.top);
    if (flags & CLEAR_TARGET)
    {
        // glClearBuffer obeys the write masks, so a channel masked for drawing would keep its old
        // contents. The mask is opened for the clear and restored from rs.
        glColorMask(1, 1, 1, 1);
        float c[4] = {((color >> 16) & 255) / 255.f, ((color >> 8) & 255) / 255.f, (color & 255) / 255.f,
                      (color >> 24) / 255.f};
        for (int i = 0; i < DEV_MAX_RENDER_TARGETS; i++)
            if (rt[i])
                glClearBufferfv(GL_COLOR, i, c);
        apply_color_mask();
    }
    // Absent depth or stencil planes are left alone instead of failing the whole clear.
    if (ds && (flags & (CLEAR_ZBUFFER | CLEAR_STENCIL)))
    {
        // The depth and stencil write masks would limit the clear in the same way. Both are put
        // back from rs further down, or later draws would write with the wrong masks.
        glDepthMask(GL_TRUE);
        glStencilMask(0xff);
        if ((flags & CLEAR_ZBUFFER) && (flags & CLEAR_STENCIL))
            glClearBufferfi(GL_DEPTH_STENCIL, 0, z, (GLint)(stencil & 0xff));
        else if (flags & CLEAR_ZBUFFER)
            glClearBufferfv(GL_DEPTH, 0, &z);
        else
        {
            GLint sv = (GLint)(stencil & 0xff);
            glClearBufferiv(GL_STENCIL, 0, &sv);
        }
        glDepthMask(rs[RS_ZWRITEENABLE] != 0);
        glStencilMask(rs[RS_STENCILWRITEMASK]);
    }
    // Returns the scissor to its recorded state, off included, after the box forced above.
    apply_scissor();
    // Marks the cleared levels as holding content, because dev_lock_texture returns zeros for a
    // level whose bit is unset.
    for (int i = 0; i < DEV_MAX_RENDER_TARGETS; i++)
        if (rt[i] && rt[i]->kind == DevSurface::TEXLEVEL)
            rt[i]->tex->written |= 1u << rt[i]->level;
    return DEV_OK;
}

void gldev::half_pixel(float out[2])
{
    // Moves the position by half a pixel right and down: Direct3D 9's pixel centres.
    out[0] = viewport.width > 0 ? 1.f / viewport.width : 0.f;
    // Clip space is 2 units across, so 1/width is half a pixel: 1/640 for a width of 640. Negative
    // y is down here because the shader flips y afterwards. An empty viewport gives 0 instead of a
    // division by zero.
    out[1] = viewport.height > 0 ? -1.f / viewport.height : 0.f;
}

// A size of zero is accepted, a negative one isn't. The half-pixel offset follows at the next
// sync_program, which compares it with the value the program holds.
DevResult dev_set_viewport(const DevViewport &vp)
{
    if (!dev_context || vp.width < 0 || vp.height < 0)
        return DEV_E_INVALIDCALL;
    viewport = vp;
    apply_viewport();
    glDepthRangef(vp.min_z, vp.max_z);
    return DEV_OK;
}

DevViewport dev_get_viewport() { return viewport; }

DevResult dev_set_scissor_rect(const DevRect &r)
{
    if (!dev_context)
        return DEV_E_INVALIDCALL;
    // The box is kept even while the test is off; apply_scissor sends it once RS_SCISSORTESTENABLE
    // is set.
    scissor = r;
    apply_scissor();
    return DEV_OK;
}

DevRect dev_get_scissor_rect() { return scissor; }

DevResult dev_set_transform(DevTransform which, const float *m)
{
    if (which < 0 || which >= TS_COUNT || !m)
        return DEV_E_INVALIDCALL;
    // Copies a whole matrix, so m must point to as many floats as one entry of transforms holds.
    // Nothing is sent to GL here.
    memcpy(transforms[which], m, sizeof(transforms[which]));
    return DEV_OK;
}

DevResult dev_get_transform(DevTransform which, float *m)
{
    if (!dev_context || which < 0 || which >= TS_COUNT || !m)
        return DEV_E_INVALIDCALL;
    memcpy(m, transforms[which], sizeof(transforms[which]));
    return DEV_OK;
}
