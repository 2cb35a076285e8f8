// The device layer's programs: GLSL compilation with the register prologues, binaries and constant registers.
#include "render/glDeviceLocal.h"

using namespace gldev;

/* ---------------- programs ---------------- */

static const char vs_prologue[] =
    "out gl_PerVertex { vec4 gl_Position; float gl_PointSize; };\n"
    "uniform vec4 c[256];\n"
    "uniform sampler2D s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15;\n"
    "uniform vec2 gd_half_pixel;\n"
    "layout(location = 0) in vec4 iPos;\n"
    "layout(location = 1) in vec4 iNormal;\n"
    "layout(location = 2) in vec4 iColor0;\n"
    "layout(location = 3) in vec4 iColor1;\n"
    "layout(location = 4) in vec4 iTex0;\n"
    "layout(location = 5) in vec4 iTex1;\n"
    "layout(location = 6) in vec4 iTex2;\n"
    "layout(location = 7) in vec4 iTex3;\n"
    "layout(location = 8) in vec4 iTex4;\n"
    "layout(location = 9) in vec4 iTex5;\n"
    "layout(location = 10) in vec4 iTex6;\n"
    "layout(location = 11) in vec4 iTex7;\n"
    "layout(location = 12) in vec4 iTangent0;\n"
    "layout(location = 13) in vec4 iTangent1;\n"
    "layout(location = 14) in vec4 iTangent2;\n"
    "layout(location = 15) in vec4 iTangent3;\n"
    "#define VARYING(n, type, name) layout(location = n) out type name\n"
    "#define oPos gl_Position\n";

// The program source supplies vsh(), and this main() finishes its output. The offset is multiplied
// by w so that it is still a constant screen shift after the perspective divide. The negation of y
// must come after it, because half_pixel() computes its offset for y pointing up.
static const char vs_epilogue[] =
    "\nvoid main()\n{\n  vsh();\n  gl_Position.xy += gd_half_pixel * gl_Position.w;\n  gl_Position.y = -gl_Position.y;\n}\n";

// The uniform names here are looked up again as strings in wrap_program, so a rename has to be
// made in both places. VARYING declares an input here and an output in the vertex prologue, which
// lets both stages use the same declaration and meet at location n.
static const char ps_prologue[] =
    "uniform vec4 c[224];\n"
    "uniform sampler2D s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15;\n"
    "uniform int gd_atest_func;\n"
    "uniform float gd_atest_ref;\n"
    "layout(location = 0) out vec4 oC0;\n"
    "layout(location = 1) out vec4 oC1;\n"
    "layout(location = 2) out vec4 oC2;\n"
    "layout(location = 3) out vec4 oC3;\n"
    "#define VARYING(n, type, name) layout(location = n) in type name\n"
    "uniform vec2 gd_vpos_y;\n"
    "#define VPOS vec2(gl_FragCoord.x - 0.5, gd_vpos_y.x + gd_vpos_y.y * gl_FragCoord.y)\n";

// The alpha test on the written alpha as an 8-bit value, with the device's comparison and reference.
static const char ps_epilogue[] =
    "\nvoid main()\n{\n  psh();\n"
    "  if (gd_atest_func != 0)\n  {\n"
    "    float a = floor(clamp(oC0.a, 0.0, 1.0) * 255.0 + 0.5);\n"
    "    bool pass = true;\n"
    "    switch (gd_atest_func)\n    {\n"
    "    case 1: pass = false; break;\n"
    "    case 2: pass = a < gd_atest_ref; break;\n"
    "    case 3: pass = a == gd_atest_ref; break;\n"
    "    case 4: pass = a <= gd_atest_ref; break;\n"
    "    case 5: pass = a > gd_atest_ref; break;\n"
    "    case 6: pass = a != gd_atest_ref; break;\n"
    "    case 7: pass = a >= gd_atest_ref; break;\n"
    "    }\n"
    "    if (!pass)\n      discard;\n"
    "  }\n}\n";

// GLSL allows nothing but comments and white space before #version, so this must be the first
// string handed to glShaderSource.
static const char glsl_version[] = "#version 450 core\n";

// Programs are written against these declarations, so a change to a prologue changes what every
// program source may use or must leave undeclared.
const char *dev_program_prologue(DevStage stage) { return stage == DEVSTAGE_VERTEX ? vs_prologue : ps_prologue; }

// The environment is consulted on the first call only. An unset or empty variable, or the value
// "0", leaves compiler_hidden as it stands; other values hide the compiler, and
// dev_compile_program then refuses to work.
bool dev_has_compiler()
{
    if (!compiler_hidden_env_read)
    {
        compiler_hidden_env_read = true;
        const char *e = getenv("GD_HIDE_SHADER_COMPILER");
        if (e && *e && strcmp(e, "0") != 0)
            compiler_hidden = true;
    }
    return !compiler_hidden;
}

void dev_set_compiler_hidden(bool hidden)
{
    // Marking the environment as read keeps a later dev_has_compiler from overriding the choice
    // made here.
    compiler_hidden_env_read = true;
    compiler_hidden = hidden;
}

bool dev_has_program_binaries() { return dev_context && has_program_binaries; }

// The text lives in one static buffer that the next call overwrites, so a caller that keeps it
// must copy it. Names that don't fit in 255 characters are cut by snprintf.
const char *dev_driver_name()
{
    static char name[256];
    if (!dev_context)
        return "";
    // glGetString returns null on an error, which would be undefined for %s, hence the "?" below.
    const char *renderer = (const char *)glGetString(GL_RENDERER), *version = (const char *)glGetString(GL_VERSION);
    snprintf(name, sizeof(name), "%s, %s", renderer ? renderer : "?", version ? version : "?");
    return name;
}

// Leaves the messages empty but usable: append_messages can start again from the null pointer and
// length 0.
void dev_free_messages(DevMessages &m)
{
    dlfree(m.text);
    m.text = nullptr;
    m.length = 0;
}

// Keeps the text terminated while length leaves the terminator out. With 5 characters held and 3
// added, 9 bytes are requested, the new text starts at index 5 and the zero goes to index 8.
static void append_messages(DevMessages &m, const char *text, int len)
{
    if (len <= 0)
        return;
    char *p = (char *)dlrealloc(m.text, m.length + len + 1);
    // When dlrealloc fails the old block is still valid, so the earlier messages stay and only the
    // new ones are dropped.
    if (!p)
        return;
    memcpy(p + m.length, text, len);
    m.length += len;
    p[m.length] = 0;
    m.text = p;
}

static void append_info_log(DevMessages &m, GLuint obj, bool program)
{
    GLint len = 0;
    if (program)
        glGetProgramiv(obj, GL_INFO_LOG_LENGTH, &len);
    else
        glGetShaderiv(obj, GL_INFO_LOG_LENGTH, &len);
    // GL counts the terminator in this length, so 1 is an empty log. The length returned in got
    // leaves it out, as append_messages expects.
    if (len <= 1)
        return;
    char *buf = (char *)dlmalloc(len);
    GLsizei got = 0;
    if (program)
        glGetProgramInfoLog(obj, len, &got, buf);
    else
        glGetShaderInfoLog(obj, len, &got, buf);
    append_messages(m, buf, got);
    dlfree(buf);
}

// Register locations, sampler units and the layer's own uniforms of a linked program.
static DevProgram *wrap_program(GLuint id, DevStage stage)
{
    DevProgram *p = (DevProgram *)dlmalloc(sizeof(DevProgram));
    memset(p, 0, sizeof(*p));
    p->id = id;
    p->stage = stage;
    // The linker may trim the c array to the part the program uses, and the active size tells how
    // far that reaches. If it reports 11, only c[0] to c[10] are tracked and uploaded. A program
    // without registers keeps the count 0 from the memset.
    int regs = stage == DEVSTAGE_VERTEX ? DEV_VS_REGISTERS : DEV_PS_REGISTERS;
    GLint count = 0;
    glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; i++)
    {
        char name[64];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(id, i, sizeof(name), nullptr, &size, &type, name);
        if (!strcmp(name, "c[0]") || !strcmp(name, "c"))
            p->reg_count = size < regs ? size : regs;
    }
    if (p->reg_count > 0)
    {
        // Locations are asked for element by element, since an upload may start at any register.
        // An inactive element gives -1, which sync_program skips.
        p->reg_locs = (GLint *)dlmalloc(sizeof(GLint) * p->reg_count);
        for (int i = 0; i < p->reg_count; i++)
        {
            char name[16];
            snprintf(name, sizeof(name), "c[%d]", i);
            p->reg_locs[i] = glGetUniformLocation(id, name);
        }
    }
    for (int i = 0; i < DEV_MAX_SAMPLERS; i++)
    {
        char name[16];
        snprintf(name, sizeof(name), "s%d", i);
        GLint loc = glGetUniformLocation(id, name);
        // Sampler s3 reads texture unit 3, the unit that dev_set_texture binds for stage 3.
        // Setting this once per program is enough, because the unit numbers don't change
        // afterwards.
        if (loc >= 0)
            glProgramUniform1i(id, loc, i);
    }
    // A name absent from the stage or unused by the program gives -1, and sync_program tests for
    // that before it uploads.
    p->loc_halfpix = glGetUniformLocation(id, "gd_half_pixel");
    p->loc_atest_func = glGetUniformLocation(id, "gd_atest_func");
    p->loc_atest_ref = glGetUniformLocation(id, "gd_atest_ref");
    // GL sets uniforms to zero at link, so zero is the true starting value of these cached copies,
    // and the first sync uploads just what differs from it.
    p->halfpix[0] = p->halfpix[1] = 0.f;
    p->atest_func = 0;
    p->atest_ref = 0.f;
    p->loc_vpos = glGetUniformLocation(id, "gd_vpos_y");
    p->vpos[0] = p->vpos[1] = 0.f;
    __atomic_fetch_add(&live.programs, 1, __ATOMIC_RELAXED); // worker contexts make programs too
    return p;
}

// On success *out is a separable program for one stage; on failure it is null. The log receives
// compile and link messages in that order, warnings of a successful build included, and its text
// is to be freed with dev_free_messages.
DevResult dev_compile_program(DevStage stage, const char *source, int length, DevProgram **out, DevMessages &log)
{
    *out = nullptr;
    if (!dev_context || !source)
        return DEV_E_INVALIDCALL;
    if (!dev_has_compiler())
        return DEV_E_NOTAVAILABLE;
    GLenum type = stage == DEVSTAGE_VERTEX ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
    const char *parts[4] = {glsl_version, dev_program_prologue(stage), source,
                            stage == DEVSTAGE_VERTEX ? vs_epilogue : ps_epilogue};
    // A length of -1 tells GL that the string is terminated. The source may come with an explicit
    // length and then needs no terminator.
    GLint lens[4] = {-1, -1, length < 0 ? (GLint)strlen(source) : length, -1};
    GLuint sh = glCreateShader(type);
    glShaderSource(sh, 4, parts, lens);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    append_info_log(log, sh, false);
    if (!ok)
    {
        glDeleteShader(sh);
        return DEV_E_FAIL;
    }
    GLuint prog = glCreateProgram();
    // Both parameters take effect at link time, so they must be set before glLinkProgram. Without
    // the separable flag glUseProgramStages would reject the program.
    glProgramParameteri(prog, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glProgramParameteri(prog, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glAttachShader(prog, sh);
    glLinkProgram(prog);
    // GL only flags an attached shader for deletion, so it is detached first and the delete then
    // frees it at once.
    glDetachShader(prog, sh);
    glDeleteShader(sh);
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    append_info_log(log, prog, true);
    if (!ok)
    {
        glDeleteProgram(prog);
        return DEV_E_FAIL;
    }
    *out = wrap_program(prog, stage);
    return DEV_OK;
}

// The block starts with the driver's binary format in 4 bytes, followed by the binary itself: 1000
// bytes from the driver make a size of 1004. On success the dlmalloc block passes to the caller.
// dev_create_program_from_binary reads the same layout.
DevResult dev_get_program_binary(DevProgram *p, void **data, int *size)
{
    *data = nullptr;
    *size = 0;
    if (!p || !dev_context || !has_program_binaries)
        return DEV_E_NOTAVAILABLE;
    GLint len = 0;
    glGetProgramiv(p->id, GL_PROGRAM_BINARY_LENGTH, &len);
    if (len <= 0)
        return DEV_E_NOTAVAILABLE;
    uint8_t *buf = (uint8_t *)dlmalloc(len + 4);
    if (!buf)
        return DEV_E_OUTOFMEMORY;
    GLenum fmt = 0;
    GLsizei got = 0;
    glGetProgramBinary(p->id, len, &got, &fmt, buf + 4);
    // The buffer is given up unless the driver delivered bytes without an error, so the caller
    // gets either a complete block or null and size 0.
    if (got <= 0 || gl_result() != DEV_OK)
    {
        dlfree(buf);
        return DEV_E_NOTAVAILABLE;
    }
    uint32_t f = fmt;
    memcpy(buf, &f, 4);
    *data = buf;
    *size = got + 4;
    return DEV_OK;
}

// The stage isn't stored in the block, so the caller must pass the one the program was built for.
// A driver may refuse a binary, for instance after it was updated, and the result is then
// DEV_E_INVALIDCALL with *out null.
DevResult dev_create_program_from_binary(DevStage stage, const void *data, int size, DevProgram **out)
{
    *out = nullptr;
    if (!dev_context || !data || size <= 4 || !has_program_binaries)
        return DEV_E_INVALIDCALL;
    uint32_t fmt;
    // Copying the format avoids an unaligned read, since the caller's data may start at any
    // address.
    memcpy(&fmt, data, 4);
    clear_gl_errors();
    GLuint prog = glCreateProgram();
    glProgramParameteri(prog, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glProgramBinary(prog, fmt, (const uint8_t *)data + 4, size - 4);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    // An unknown format raises a GL error in glProgramBinary. The link status alone decides here,
    // so that error must not be left for a later gl_result to report.
    clear_gl_errors();
    if (!ok)
    {
        glDeleteProgram(prog);
        return DEV_E_INVALIDCALL;
    }
    *out = wrap_program(prog, stage);
    return DEV_OK;
}

// The program is taken out of the pipeline and out of cur_vs or cur_ps before it is freed, so
// later comparisons don't meet a dangling pointer. Without a context only the memory and the live
// count are dealt with.
void dev_release_program(DevProgram *p)
{
    if (!p)
        return;
    if (cur_vs == p)
    {
        cur_vs = nullptr;
        if (dev_context)
            glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, 0);
    }
    if (cur_ps == p)
    {
        cur_ps = nullptr;
        if (dev_context)
            glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, 0);
    }
    if (dev_context)
        glDeleteProgram(p->id);
    dlfree(p->reg_locs);
    dlfree(p);
    __atomic_fetch_sub(&live.programs, 1, __ATOMIC_RELAXED);
}

DevStage dev_program_stage(DevProgram *p) { return p ? p->stage : DEVSTAGE_VERTEX; }

/* ---------------- worker contexts ---------------- */

// Each context has a hidden window of its own, so no two threads bind one drawable.
static SDL_Window *worker_windows[DEV_MAX_WORKER_CONTEXTS];
static SDL_GLContext worker_contexts[DEV_MAX_WORKER_CONTEXTS];
// Entries below worker_count are valid in both arrays, and an index means the same context in
// each.
static int worker_count;

// Returns how many contexts are open, which may be fewer than requested: if the third of four
// fails, the result is 2. Existing ones are closed first, so no worker may still use them. It must
// run on the thread that owns the device context, which it makes current again.
int dev_open_worker_contexts(int count)
{
    dev_close_worker_contexts();
    if (!dev_context)
        return 0;
    if (count > DEV_MAX_WORKER_CONTEXTS)
        count = DEV_MAX_WORKER_CONTEXTS;
    // SDL shares with whatever context is current at creation, so the device's must be current
    // before every pass of the loop. The attribute is reset afterwards so that contexts created
    // later don't share by accident.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    while (worker_count < count)
    {
        SDL_Window *w = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        SDL_GLContext c = w ? SDL_GL_CreateContext(w) : nullptr;
        // Creating a context makes it current; the device's goes back at once.
        SDL_GL_MakeCurrent(dev_window, dev_context);
        if (!c)
        {
            if (w)
                SDL_DestroyWindow(w);
            break;
        }
        worker_windows[worker_count] = w;
        worker_contexts[worker_count++] = c;
    }
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    return worker_count;
}

// Call this on the worker thread itself, as a context becomes current for the calling thread and
// can be current on only one thread at a time.
bool dev_bind_worker_context(int index)
{
    if (index < 0 || index >= worker_count)
        return false;
    return SDL_GL_MakeCurrent(worker_windows[index], worker_contexts[index]) == 0;
}

// Blocks until GL has completed the worker's commands, so objects it made are finished before
// another context uses them.
void dev_worker_finish() { glFinish(); }

void dev_unbind_worker_context() { SDL_GL_MakeCurrent(nullptr, nullptr); }

// Workers must have unbound their contexts before this runs. A context is deleted before the
// window it was created for. With none open the loop does nothing, which lets
// dev_open_worker_contexts call it unconditionally.
void dev_close_worker_contexts()
{
    for (int i = worker_count - 1; i >= 0; i--)
    {
        SDL_GL_DeleteContext(worker_contexts[i]);
        SDL_DestroyWindow(worker_windows[i]);
        worker_contexts[i] = nullptr;
        worker_windows[i] = nullptr;
    }
    worker_count = 0;
}

// Null empties the vertex stage. The GL call is skipped when the program is already bound, so
// cur_vs must match the pipeline at all times. Registers aren't uploaded here; that is the work of
// sync_program.
DevResult dev_set_vertex_program(DevProgram *p)
{
    if (!dev_context || (p && p->stage != DEVSTAGE_VERTEX))
        return DEV_E_INVALIDCALL;
    if (cur_vs != p)
        glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, p ? p->id : 0);
    cur_vs = p;
    return DEV_OK;
}

DevResult dev_set_pixel_program(DevProgram *p)
{
    if (!dev_context || (p && p->stage != DEVSTAGE_PIXEL))
        return DEV_E_INVALIDCALL;
    if (cur_ps != p)
        glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, p ? p->id : 0);
    cur_ps = p;
    return DEV_OK;
}

static DevResult set_regs(float (*regs)[4], uint64_t *ver, int total, int first, const float *data, int count)
{
    // The range test subtracts instead of adding, so a huge count can't overflow. With 256
    // registers and first 250, a count of 6 passes and 7 is refused.
    if (first < 0 || count < 0 || count > total - first || (count && !data))
        return DEV_E_INVALIDCALL;
    if (count == 0)
        return DEV_OK;
    // One counter serves both register files, and a call stamps all registers it writes with the
    // same new number. A program whose synced value is lower knows that it lacks them.
    reg_version++;
    memcpy(regs[first], data, sizeof(float) * 4 * count);
    for (int i = first; i < first + count; i++)
        ver[i] = reg_version;
    return DEV_OK;
}

DevResult dev_set_vs_constants(int first, const float *data, int count)
{
    return set_regs(vs_regs, vs_reg_ver, DEV_VS_REGISTERS, first, data, count);
}

DevResult dev_set_ps_constants(int first, const float *data, int count)
{
    return set_regs(ps_regs, ps_reg_ver, DEV_PS_REGISTERS, first, data, count);
}

// Reads the CPU copy, so values come back as they were set, whether or not a program has received
// them.
static DevResult get_regs(float (*regs)[4], int total, int first, float *data, int count)
{
    if (first < 0 || count < 0 || count > total - first || (count && !data))
        return DEV_E_INVALIDCALL;
    memcpy(data, regs[first], sizeof(float) * 4 * count);
    return DEV_OK;
}

DevResult dev_get_vs_constants(int first, float *data, int count)
{
    return get_regs(vs_regs, DEV_VS_REGISTERS, first, data, count);
}

DevResult dev_get_ps_constants(int first, float *data, int count)
{
    return get_regs(ps_regs, DEV_PS_REGISTERS, first, data, count);
}

// Brings a program's registers and the layer's uniforms up to the device state.
void gldev::sync_program(DevProgram *p, float (*regs)[4], const uint64_t *ver)
{
    // The counter also moves when only the other stage's registers change; the loop then finds
    // nothing to upload and just brings synced forward.
    if (p->synced < reg_version)
    {
        int i = 0;
        while (i < p->reg_count)
        {
            if (ver[i] <= p->synced || p->reg_locs[i] < 0)
            {
                i++;
                continue;
            }
            int j = i + 1;
            // Neighbouring changed registers go up in one call. With synced at 7 and versions 9,
            // 9, 3, 9, c[0] and c[1] are sent together, c[2] is skipped and c[3] follows alone.
            while (j < p->reg_count && ver[j] > p->synced)
                j++;
            glProgramUniform4fv(p->id, p->reg_locs[i], j - i, regs[i]);
            i = j;
        }
        p->synced = reg_version;
    }
    // The offset depends on the viewport and not on reg_version, so it is compared at each sync
    // and sent only when it changed.
    if (p->stage == DEVSTAGE_VERTEX && p->loc_halfpix >= 0)
    {
        float hp[2];
        half_pixel(hp);
        if (hp[0] != p->halfpix[0] || hp[1] != p->halfpix[1])
        {
            glProgramUniform2fv(p->id, p->loc_halfpix, 1, hp);
            p->halfpix[0] = hp[0], p->halfpix[1] = hp[1];
        }
    }
    // For an off-screen target a fragment at y 0.5 gives row -0.5 + 0.5 = 0. In a window 600 high
    // the top row is at 599.5, and 599.5 - 599.5 gives 0 as well.
    if (p->stage == DEVSTAGE_PIXEL && p->loc_vpos >= 0)
    {
        // Rows from the top of the target: the window's run bottom-up.
        const float v[2] = {window_bound ? float(bb_height) - 0.5f : -0.5f, window_bound ? -1.f : 1.f};
        if (v[0] != p->vpos[0] || v[1] != p->vpos[1])
        {
            glProgramUniform2fv(p->id, p->loc_vpos, 1, v);
            p->vpos[0] = v[0], p->vpos[1] = v[1];
        }
    }
    if (p->stage == DEVSTAGE_PIXEL && p->loc_atest_func >= 0)
    {
        // Function 0 makes the shader skip the test, so a disabled test, CMP_ALWAYS and values out
        // of range all become 0. The reference keeps its low 8 bits, the scale to which the
        // epilogue rounds alpha: 0.5 becomes floor(127.5 + 0.5) = 128.
        int func = rs[RS_ALPHATESTENABLE] ? (int)rs[RS_ALPHAFUNC] : 0;
        if (func == CMP_ALWAYS || func < 0 || func > 8)
            func = 0;
        float ref = (float)(rs[RS_ALPHAREF] & 0xff);
        if (func != p->atest_func || ref != p->atest_ref)
        {
            glProgramUniform1i(p->id, p->loc_atest_func, func);
            if (p->loc_atest_ref >= 0)
                glProgramUniform1f(p->id, p->loc_atest_ref, ref);
            p->atest_func = func, p->atest_ref = ref;
        }
    }
}
