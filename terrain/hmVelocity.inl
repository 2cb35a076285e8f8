// Pass 1 of the fluid step over N lanes of type V, with the lane operations of the namespace that includes it
// (hmWater.cpp: four lanes of SSE, eight of AVX2). Every lane does exactly the arithmetic of one cell, in the
// same order, whatever the width.

// Faces between cells c and their neighbours n along the face's axis, given the traced-back velocities a. F
// receives the pressure terms as they enter the turbulence, blocked the blocked faces.
static inline V face(const StepFactors &k, V dcs, V dns, V hc, V hn, V a, const V &lavaR, bool anyLava, V &F,
                     V &blocked)
{
    const V dc = abs_of(dcs), dn = abs_of(dns);
    V f = mul(sub(sub(add(dc, hc), hn), dn), splat(k.G));
    V v = add(mul(a, splat(k.Kw)), f);
    if (anyLava)
    {
        const V water = ge(add(dcs, dns), zero());
        const V dt = splat(k.dt);
        const V fl = sel(lt(f, sub(zero(), dt)), add(f, dt), and_(gt(f, dt), sub(f, dt)));
        V vl = add(mul(a, splat(k.Kl)), mul(splat(0.3f), fl));
        const V L = mul(lavaR, add(lava_depth(dcs), lava_depth(dns)));
        const V scaled = mul(mul(vl, sub(L, splat(0.05f))), splat(6.6666665f));
        vl = andnot(lt(L, splat(0.05f)), sel(lt(L, splat(0.2f)), scaled, vl));
        v = sel(water, v, vl);
        f = sel(water, f, fl);
    }
    const V up = min_of(sub(add(dc, hc), hn), dc);
    const V down = min_of(sub(add(dn, hn), hc), dn);
    blocked = or_(and_(ge(v, zero()), le(up, zero())), and_(lt(v, zero()), le(down, zero())));
    F = f;
    return andnot(blocked, v);
}

// True when every velocity of the rows z - 1..z + 1 and columns x - 1..x + N around the cells at padded offset o
// is +0: then no back-trace of these cells leaves its own grid corner.
static inline bool at_rest(const FieldRow *rn, const FieldRow *rc, const FieldRow *rs, int o)
{
    V bits = zero();
    for (const FieldRow *r : {rn, rc, rs})
    {
        bits = or_(bits, load(r->vx + o - 1));
        bits = or_(bits, load(r->vx + o + 1));
        bits = or_(bits, load(r->vz + o - 1));
        bits = or_(bits, load(r->vz + o + 1));
    }
    return no_bits(bits);
}

// Rows z0..z1-1 into out[0..z1-z0-1], given the land of rows z0..z1 as land[0..z1-z0]; each row depends only on
// the source and the land, so any split of the rows gives the same grid.
static void velocity_rows(const StepFactors &k, const WaterRow *src, int z0, int z1, WaterRow *out,
                          const float *const *land)
{
    FieldRow field_rows[3];
    LandRow land_rows[2];
    FieldRow *rn = &field_rows[0], *rc = &field_rows[1], *rs = &field_rows[2];
    LandRow *hc = &land_rows[0], *hs = &land_rows[1];
    fill_field_row(*rn, src[(z0 - 1) & HMAP_MASK]);
    fill_field_row(*rc, src[z0]);
    fill_land_row(*hc, land[0]);
    const V lane_x = lane_index();
    const V dt = splat(k.dt);
    const V quarter_dt = splat(0.25f);

    for (int z = z0; z < z1; z++)
    {
        const int zs = (z + 1) & HMAP_MASK;
        fill_field_row(*rs, src[zs]);
        fill_land_row(*hs, land[z + 1 - z0]);
        const V fz = splat(float(z));
        // The rows and weight of the turbulence interpolation at rest: the terrain floor of z is z or z - 1.
        const int restJ = floorCoord(float(z));
        const FieldRow *restRow0 = restJ == z ? rc : rn;
        const FieldRow *restRow1 = restJ == z ? rs : rc;
        const V restWz = splat(float(z) - float(restJ));
        Water *row = out[z - z0];

        for (int x = 0; x < HMAP_SIZE; x += LANES)
        {
            const int o = PAD + x;
            const V D = load(rc->d + o), DR = load(rc->d + o + 1), DB = load(rs->d + o);
            const V VX = load(rc->vx + o), VZ = load(rc->vz + o);
            const V HC = load(hc->h + o), HR = load(hc->h + o + 1), HB = load(hs->h + o);
            const V fx = add(splat(float(x)), lane_x);

            // Faces where the two depths sum below 0 (or to NaN) follow the lava rules.
            const bool anyLava = !all_set(and_(ge(add(D, DR), zero()), ge(add(D, DB), zero())));
            V lavaR = zero();
            if (anyLava)
                lavaR = lava_factors(x, z);

            V ax, Tx, az, Tz;
            if (at_rest(rn, rc, rs, o))
            {
                // Nothing moves nearby: both faces trace back to the cell's own corner, whose velocities
                // are all +0, and the turbulence is the same interpolation as below with weights 0 or 1.
                ax = az = zero();
                const V wx = floor_weight(fx);
                const V back = neq(wx, zero());
                auto lerp_row = [&](const FieldRow *r) {
                    const V m1 = load(r->t + o - 1), t0 = load(r->t + o), p1 = load(r->t + o + 1);
                    const V lo = sel(back, m1, t0), hi = sel(back, t0, p1);
                    return add(lo, mul(sub(hi, lo), wx));
                };
                const V top = lerp_row(restRow0), bot = lerp_row(restRow1);
                Tx = Tz = add(top, mul(sub(bot, top), restWz));
            }
            else
            {
                // x face: vz averaged over the four z faces around it.
                const V vzAround = add(add(add(load(rc->vz + o + 1), VZ), load(rn->vz + o)), load(rn->vz + o + 1));
                const V pxx = sub(fx, mul(VX, dt));
                const V pzx = sub(fz, mul(mul(vzAround, quarter_dt), dt));
                sample<PLANE_VX>(src, field_rows, rn, rc, rs, x, z, pxx, pzx, ax, Tx);

                // z face: vx averaged over the four x faces around it.
                const V vxAround = add(add(add(load(rc->vx + o - 1), VX), load(rs->vx + o)), load(rs->vx + o - 1));
                const V pxz = sub(fx, mul(mul(vxAround, quarter_dt), dt));
                const V pzz = sub(fz, mul(VZ, dt));
                sample<PLANE_VZ>(src, field_rows, rn, rc, rs, x, z, pxz, pzz, az, Tz);
            }
            V Fx, bx, Fz, bz;
            const V vx = face(k, D, DR, HC, HR, ax, lavaR, anyLava, Fx, bx);
            const V vz = face(k, D, DB, HC, HB, az, lavaR, anyLava, Fz, bz);

            const V one = splat(1.f);
            const V nblocked = add(and_(bx, one), and_(bz, one));
            V t = add(mul(splat(2.f), add(Tx, Tz)), load(rs->t + o));
            t = add(t, load(rc->t + o - 1));
            t = add(t, load(rc->t + o + 1));
            t = add(t, load(rn->t + o));
            t = mul(mul(t, splat(0.125f)), splat(k.Kt));
            t = add(t, mul(splat(3.2f), add(mul(Fx, Fx), mul(Fz, Fz))));
            t = add(t, mul(splat(0.01f), nblocked));
            t = min_of(one, t);

            store_cells(row + x, D, vx, vz, t);
        }

        FieldRow *f = rn;
        rn = rc;
        rc = rs;
        rs = f;
        std::swap(hc, hs);
    }
}
