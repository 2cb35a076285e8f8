// Trails: a pool of ribbons of up to 16 points left behind moving objects, held by index.
#include <cmath>
#include <cstring>

#include "platform/debug.h"
#include "render/commonFx.h"
#include "render/dynVBWriter.h"

// Keeps a fixed pool of ribbons, each a ring of points that move with their own velocities. Free
// slots form a linked list through nextFree, so reset_trails must run before the first
// add_trail_fx. Owners feed points by index, update_trails moves them and frees the trails that
// have run out, and render_trails writes triangles into the shared vertex writer, whose start and
// final flush belong to the caller.
TrailFx trail_pool[MAX_TRAILS];
int trail_free_head = -1;

static TrailFx *allocated_trail(int trail)
{
    // As an unsigned value, the -1 of a failed add becomes a huge number, so one comparison
    // refuses both ends of the range.
    if (unsigned(trail) >= unsigned(MAX_TRAILS))
        return nullptr;
    TrailFx &tr = trail_pool[trail];
    return tr.allocated ? &tr : nullptr;
}

static void push_free(int trail)
{
    TrailFx &tr = trail_pool[trail];
    // A count of zero is enough to make the update and the drawing pass over the slot.
    tr.count = 0;
    tr.head = 0;
    tr.stopping = false;
    tr.allocated = false;
    tr.nextFree = trail_free_head;
    trail_free_head = trail;
}

void reset_trails()
{
    for (int i = 0; i < MAX_TRAILS; i++)
    {
        TrailFx &tr = trail_pool[i];
        tr.count = 0;
        tr.head = 0;
        tr.stopping = false;
        tr.allocated = false;
        tr.nextFree = i + 1 < MAX_TRAILS ? i + 1 : -1;
    }
    trail_free_head = 0;
}

void TrailFx::addPoint(vec4f pos, vec4f vel, vec4f side)
{
    const int prev = head;
    // The ring is filled downwards: head is the newest point and head + i the i-th older one. Once
    // it is full, the new point overwrites the oldest.
    head = head == 0 ? TRAIL_POINTS - 1 : head - 1;
    Point &p = points[head];
    if (count <= 0)
    {
        count = 1;
        p.pos = pos;
        p.prevPos = pos;
    }
    else
    {
        if (count < TRAIL_POINTS)
            count++;
        // The new point starts where the previous one stood at the last tick and slides to its own
        // place as f grows, so the ribbon does not jump. The wrap keeps neighbours close: with q.x
        // = 250 and pos.x = 3 the point is stored at 259.
        const vec4f q = points[prev].prevPos;
        p.pos = q + (pos - q) + fx_wrap_offset(pos, q);
        p.prevPos = q;
    }
    p.side = side;
    p.vel = vel;
    p.color = color;
}

bool TrailFx::update(float dt)
{
    if (count <= 0)
        return false;
    // A stopping trail loses its oldest point each tick, as head stays and only count shrinks.
    // True tells update_trails to free the slot.
    if (stopping && --count == 0)
        return true;
    // The newest point's x and z back into [0, 256), with the rest of the trail.
    const vec4f n = points[head].pos;
    // With the newest x at 259 the shift is -256, at -3 it is +256. Both positions of each point
    // get the same shift, so interpolation does not run across the whole world.
    const vec4f o(256.f * -floorf(n.x() * (1.f / 256.f)), 0.f, 256.f * -floorf(n.z() * (1.f / 256.f)), 0.f);
    for (int i = 0; i < count; i++)
    {
        Point &p = points[(head + i) & (TRAIL_POINTS - 1)];
        p.prevPos = p.pos + o;
        p.pos = p.pos + p.vel * dt + o;
    }
    return false;
}

static void put(RibbonVertex *&out, vec4f p, uint32_t color, float u, float v)
{
    *out++ = {p.x(), p.y(), p.z(), color, u, v};
}

int TrailFx::writeVertices(float f, vec4f cam, vec4f right, vec4f up, RibbonVertex *out) const
{
    if (count < 1)
        return 0;
    RibbonVertex *start = out;
    const Point &a0 = points[head];
    const vec4f P = a0.prevPos + (a0.pos - a0.prevPos) * f;
    // One offset, taken from the newest point, serves the whole ribbon. Wrapping each point alone
    // could tear it at the border.
    const vec4f o = fx_wrap_offset(P, cam);
    const vec4f Pc = P + o;
    const vec4f R = right * width, U = up * width;
    put(out, Pc - R + U, a0.color, 0.f, 0.25f);
    put(out, Pc - R - U, a0.color, 0.f, 0.5f);
    put(out, Pc + R + U, a0.color, 0.125f, 0.25f);
    put(out, Pc - R - U, a0.color, 0.f, 0.5f);
    put(out, Pc + R - U, a0.color, 0.125f, 0.5f);
    put(out, Pc + R + U, a0.color, 0.125f, 0.25f);

    vec4f A = Pc;
    const Point *pa = &a0;
    for (int s = 1; s < count; s++)
    {
        const Point &b = points[(head + s) & (TRAIL_POINTS - 1)];
        const vec4f Q = b.prevPos + (b.pos - b.prevPos) * f + o;
        // The texture slides by one step of 1/16 as f goes from 0 to 1. A point added at the next
        // tick moves the older ones up by one index, so their u carries on without a jump. At f =
        // 0.5 the first segment runs from 0.03125 to 0.09375.
        const float uA = f * 0.0625f + 0.0625f * float(s - 1), uB = uA + 0.0625f;
        put(out, A + pa->side, pa->color, uA, 0.f);
        put(out, A - pa->side, pa->color, uA, 0.25f);
        put(out, Q + b.side, b.color, uB, 0.f);
        put(out, A - pa->side, pa->color, uA, 0.25f);
        put(out, Q - b.side, b.color, uB, 0.25f);
        put(out, Q + b.side, b.color, uB, 0.f);
        A = Q;
        pa = &b;
    }
    return int(out - start);
}

void TrailFx::render(float f)
{
    if (count < 1)
        return;
    DynVBWriter &w = common_vb_writer;
    // Six vertices for the head's quad and six for each of the count - 1 segments make count * 6.
    // The room is secured before writePos is taken, since a flush may move it.
    const int bytes = count * 6 * int(sizeof(RibbonVertex));
    if (w.bytesLeft() < bytes)
        w.flush(false);
    const Matrix44 &v = cur_view_itm;
    const int n = writeVertices(f, v.row[3], v.row[0], v.row[1], (RibbonVertex *)w.writePos);
    w.writePos += n * sizeof(RibbonVertex);
    w.numPrims += count == 1 ? 2 : 2 * count;
}

void update_trails(float dt)
{
    for (int i = 0; i < MAX_TRAILS; i++)
        if (trail_pool[i].update(dt))
            push_free(i);
}

void render_trails(float f)
{
    for (TrailFx &tr : trail_pool)
        tr.render(f);
}

int add_trail_fx(vec4f pos, vec4f vel, vec4f side, float width, D3dColor color)
{
    if (trail_free_head < 0)
        return -1;
    const int i = trail_free_head;
    TrailFx &tr = trail_pool[i];
    G_ASSERT(!tr.isAlive());
    // The next link must be read before the slot is used; a trail in use is on no list.
    trail_free_head = tr.nextFree;
    tr.allocated = true;
    tr.width = width;
    // Set before addPoint, which copies the colour into the point.
    tr.color = color.u;
    tr.stopping = false;
    tr.addPoint(pos, vel, side);
    return i;
}

void add_trail_point(int trail, vec4f pos, vec4f vel, vec4f side)
{
    if (TrailFx *tr = allocated_trail(trail))
        tr->addPoint(pos, vel, side);
}

void set_trail_color(int trail, D3dColor color)
{
    if (TrailFx *tr = allocated_trail(trail))
        tr->color = color.u;
}

void stop_trail_fx(int trail)
{
    TrailFx *tr = allocated_trail(trail);
    if (tr && tr->count > 0)
        tr->stopping = true;
}

void kill_trail_fx(int trail)
{
    if (allocated_trail(trail))
        push_free(trail);
}
