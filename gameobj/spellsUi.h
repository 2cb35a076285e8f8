// The player's spells: the held spells of the grid and the mouse buttons, and the spells lying in the world.
#pragma once

#include "gameobj/gameobjLocal.h"
#include "gameobj/spellsLayout.h"

/*  A spell the player holds (the base of Spell): it sits in spell_grid, and the bits of buttons put it on the
    left (1) or the right (2) mouse button. Held spells are no world objects: they stay out of GameObj_list, so
    a new world, which removes every world object, keeps them. Everything lives in the object, on the
    program's heap, so a module swap keeps it. */
class SpellBase : public GameObj
{
public:
    unsigned buttons = 0;
    float pickUpAnim = 0.f;          // seconds left of the pick-up animation
    float animX = 0.5f, animY = 0.5f; // where the animation starts, in fractions of the back buffer

    void listSelf(bool) override {}
};

// A spell lying in the world (the base of SpellObject): the list index of the Spell class it gives, floating
// over the land until the player flies close enough to pick it up.
class SpellObjectBase : public GameObj
{
public:
    int spellId = -1;
    float age = 0.f, fxWait = 0.f;
    unsigned loopChannel = 0; // its SE_SPELL_LOOP

    ~SpellObjectBase() override;
    void update(float dt) override;
};

namespace gom
{
constexpr float spell_hover = 2.f;      // a world spell floats this high over land or water
constexpr float pick_up_radius = 4.f;   // the player picks a world spell up within this distance
constexpr float pick_up_anim_time = 2.f;

// The module functions of the spells (their names are the program's).
bool add_spell_to_grid(Spell *s);
void save_spells();
void load_spells();
bool pick_up_spell(GameObj *spell_object);
bool find_spell_in_grid(Spell *s, int *x, int *y);
bool player_has_spell(const char *cls);
void add_initial_spells();
void add_all_spells();
void init_spell_grid();
void init_spells_ui();
void close_spells_ui();
void spells_ui_after_resize();
void start_spell_pick_up_anim(Spell *s, float x, float y);
void draw_spells_ui(float t);
void update_spells_ui(float dt);
bool update_spells_ui_mouse(float dt);

// Deletes every held spell; the grid empties.
void remove_held_spells();
// The held spell on mouse button b (0 left, 1 right), null for none.
SpellBase *button_spell(int b);
// The world script's place_spell(x, z, cls) and player_has_spell(cls).
void bind_spells(HSQUIRRELVM vm);

} // namespace gom
