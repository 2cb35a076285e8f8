// The Controls screen (a key box per binding), the Options screen (music volume, graphics quality, shadows,
// anti-aliasing, mouse look) and the cheat menu. Every change goes to the settings store at once.
#include "gameobj/gameobjLocal.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/gameModes.h"
#include "game/scene.h"
#include "game/settings.h"
#include "gui/keyBox.h"
#include "platform/controls.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "render/postfx.h"
#include "sound/sound.h"
#include "terrain/hmRender.h"

namespace gom
{

/* ---------------- Controls ---------------- */

static void show_key_name(MenuElement *box)
{
    // The box's ref is the button index, so it has to be set before this runs. A button with no
    // key name shows "(none)", and %.200s cuts a long name short of the full 260 characters.
    TempString<260> name = get_button_key_name(box->ref);
    snprintf(box->text, sizeof(box->text), "%.200s", name.str[0] ? name.str : "(none)");
    box->needsRestyle = true;
}

// Ends the wait for a key, whether it was cancelled or a key was just bound. The text is read back
// from the binding, so the same call restores the old name or shows the new one. With no box armed
// it changes nothing.
static void disarm(MenuScreen *s)
{
    if (MenuElement *box = s->armed)
    {
        box->flags &= ~MENU_ARMED;
        show_key_name(box);
    }
    s->armed = nullptr;
}

// Esc cancels; the function keys and Print Screen belong to the game's own shortcuts.
static bool reserved_key(int key) { return key == VK_SNAPSHOT || (key >= VK_F1 && key <= VK_F12) || key <= 0; }

static void bind_key(MenuScreen *s, MenuElement *box, int key)
{
    // The binding must be stored before disarm, which rewrites the box's text from it; the message
    // below then takes the new key's name from that text. The other way round, both would show the
    // old key.
    set_button_key(box->ref, key);
    disarm(s);
    char text[160];
    snprintf(text, sizeof(text), "%.40s: %.100s", get_button_ui_name(box->ref), box->text);
    show_screen_message(text);
}

// Offers a key or click to the armed box; true means it was used up here and must not act
// elsewhere. A mouse button comes as its negated code, so -1 on the armed box binds code 1, while
// a positive key ignores target.
bool controls_take_key(MenuScreen *s, MenuElement *target, int key)
{
    MenuElement *box = s->armed;
    if (!box)
        return false;
    if (key < 0)
    {
        // A click elsewhere cancels the wait and acts as usual; on the box it binds that button.
        if (target != box)
        {
            disarm(s);
            return false;
        }
        bind_key(s, box, -key);
        return true;
    }
    // Esc is tested before anything can be bound, so it always cancels and cannot become a binding
    // here. A reserved key only brings up the message: the box stays armed for another try, and
    // the key still counts as taken.
    if (key == VK_ESCAPE)
        disarm(s);
    else if (reserved_key(key))
        show_screen_message("That key is kept for the game's own shortcuts");
    else
        bind_key(s, box, key);
    return true;
}

// A click on a key box makes it wait for the next key or button.
class KeyBoxListener : public GuiClickListener
{
public:
    void call(GuiElement *e, int key) override
    {
        // Only the three mouse buttons arm a box; any other key code that reaches the listener is
        // ignored.
        if (key != VK_LBUTTON && key != VK_RBUTTON && key != VK_MBUTTON)
            return;
        auto *s = static_cast<MenuScreen *>(cur_game_screen);
        if (!s)
            return;
        // At most one box waits at a time: clicking a second one first gives the earlier box its
        // key name back. This has to precede the new text and flag, since the clicked box may
        // itself be the armed one.
        disarm(s);
        auto *box = static_cast<MenuElement *>(e);
        box->flags |= MENU_ARMED;
        snprintf(box->text, sizeof(box->text), "Press a key...");
        box->needsRestyle = true;
        s->armed = box;
    }
};

void build_controls(BaseGuiScreen *s)
{
    MenuElement *r = new_root(s);
    r->add(MENU_PANEL, vec4f(-520, -455, 520, 405), nullptr);
    r->add(MENU_TITLE, vec4f(-500, -450, 500, -355), "Controls");
    for (int i = 0; i < NUM_BUTTONS; i++)
    {
        // Rows are 52 units apart and 48 high. Row 10 spans 175 to 223, just above the note at
        // 232; a twelfth row would start at 227 and run into it.
        const float y = -345.f + i * 52.f;
        MenuElement *label = r->add(MENU_LABEL | MENU_LEFT, vec4f(-440, y, -20, y + 48), get_button_ui_name(i));
        (void)label;
        MenuElement *box = r->add(MENU_KEYBOX, vec4f(20, y + 3, 440, y + 45), nullptr);
        // Set before show_key_name, which looks the binding up by ref.
        box->ref = i;
        show_key_name(box);
        box->addBehavior(&gui_hittest_box_handler);
        box->addBehavior(&keybox_behavior);
        gui_add_listener(box->clickListeners, static_cast<GuiClickListener *>(new KeyBoxListener));
        set_tooltip_text(box, "Click, then press the key or mouse button to use");
    }
    r->add(MENU_NOTE, vec4f(-500, 232, 500, 272), "Click a box, then press a key or a mouse button. Esc cancels.");
    r->addButton(vec4f(-160, 300, 160, 364), "Back", act_back);
}

/* ---------------- Options ---------------- */

enum
{
    OPT_MUSIC,
    OPT_QUALITY,
    OPT_LAND_SHADOWS,
    OPT_OBJ_SHADOWS,
    OPT_PPAA,
    OPT_INVERT_MOUSE,
};

// Bits of the stored "flags".
enum
{
    // These are bit values and not positions, so they can be combined in one integer; the numbers
    // are what is stored, and changing one would give settings already saved another meaning.
    FLAG_PPAA = 2,
    FLAG_VSYNC = 4,
    FLAG_OBJ_SHADOWS = 8,
};

// Changes one bit of the stored "flags". Without a stored value the others start from their defaults, so a
// command-line switch in force is never written back.
static void store_flag(int bit, bool on)
{
    int flags;
    if (!get_config_int("flags", flags))
        flags = FLAG_VSYNC | FLAG_OBJ_SHADOWS;
    // Only the given bit changes. With nothing stored, switching anti-aliasing on writes 4 | 8 | 2
    // = 14; switching object shadows off after that leaves 6.
    set_config_int("flags", on ? flags | bit : flags & ~bit);
}

// The index of the saved quality, matched by name without regard to case. The saved choice can
// differ from the running one until the next start, so it is preferred; gfx_quality is used when
// nothing is saved or the name is unknown.
static int stored_quality()
{
    char text[32];
    if (get_config_str("gfx_quality", text, sizeof(text)))
        for (int i = 0; i < NUM_GFX_QUALITIES; i++)
            if (strcasecmp(text, gfx_quality_name[i]) == 0)
                return i;
    return gfx_quality;
}

// The listeners of the Options screen all end here. Most cases change the live value and store it
// together; the graphics quality is only stored, since it is read at the next start.
static void apply_option(int option, int value)
{
    switch (option)
    {
    case OPT_MUSIC:
        set_config_int("music_volume", value);
        set_global_stream_volume(value);
        break;
    case OPT_QUALITY:
        // The value indexes gfx_quality_name, so it is checked before use; anything outside the
        // range is dropped without storing or showing a message.
        if (value >= 0 && value < NUM_GFX_QUALITIES)
        {
            const char *name = gfx_quality_name[value];
            set_config_str("gfx_quality", name, int(strlen(name)));
            // Compared with the running quality, not the saved one: going from a pending High back
            // to a running Low says that nothing will change.
            show_screen_message(value == gfx_quality ? "Graphics quality: as now"
                                                     : "The new graphics quality takes effect at the next start");
        }
        break;
    case OPT_LAND_SHADOWS:
        land_shadow_quality = value;
        set_config_int("land_shadows", value);
        break;
    case OPT_OBJ_SHADOWS:
        use_obj_shadows = value != 0;
        store_flag(FLAG_OBJ_SHADOWS, use_obj_shadows);
        break;
    case OPT_PPAA:
        use_ppaa = value != 0;
        store_flag(FLAG_PPAA, use_ppaa);
        break;
    case OPT_INVERT_MOUSE:
        invert_mouse_y = value != 0;
        set_config_int("invert_mouse_y", invert_mouse_y ? 1 : 0);
        break;
    default: break;
    }
}

static void show_percent(MenuElement *label, float v)
{
    snprintf(label->text, sizeof(label->text), "%d %%", int(lroundf(v * 100.f)));
    label->needsRestyle = true;
}

// Turns the slider's position into the stored volume and the percentage beside it. It holds a
// plain pointer to the label, so the label must live as long as the listener is attached.
class MusicListener : public GuiValueListener
{
public:
    MenuElement *label;
    explicit MusicListener(MenuElement *l) : label(l) {}
    void call(GuiElement *e) override
    {
        // The position becomes a fraction of the maximum; a maximum of zero or less is replaced by
        // 1 to avoid dividing by zero.
        const float v = float(e->getValue() / (e->getMaximum() > 0.0 ? e->getMaximum() : 1.0));
        // The volume is stored as 0 to 10000: a fraction of 0.356 gives 3560, while the label
        // shows 36 %.
        apply_option(OPT_MUSIC, int(lroundf(fminf(fmaxf(v, 0.f), 1.f) * 10000.f)));
        show_percent(label, v);
    }
};

// A check box's or a radio button's state change: the option (a radio tells its index when checked).
class OptionListener : public GuiStateListener
{
public:
    int option, index;
    OptionListener(int o, int i) : option(o), index(i) {}
    void call(bool checked) override
    {
        // An index of -1 marks a check box, which reports both states as 1 or 0. A radio reports
        // only when it becomes checked, so the button losing its mark does not overwrite the new
        // choice.
        if (index < 0)
            apply_option(option, checked ? 1 : 0);
        else if (checked)
            apply_option(option, index);
    }
};

static MenuElement *add_check(MenuElement *r, vec4f box, const char *text, int option, bool checked,
                              const char *tip)
{
    MenuElement *c = r->add(MENU_CHECK, box, text);
    c->ref = option;
    c->addBehavior(&gui_hittest_box_handler);
    c->addBehavior(&checkbox_behavior);
    // Set before the listener is attached, so the starting state cannot come back through it as a
    // change by the player.
    c->setChecked(checked);
    gui_add_listener(c->checkListeners, static_cast<GuiStateListener *>(new OptionListener(option, -1)));
    set_tooltip_text(c, tip);
    return c;
}

// A row of radio buttons in a group element of their own, one checked.
static MenuElement *add_radios(MenuElement *r, float y, const char *const *labels, int n, int option, int checked,
                               const char *tip)
{
    // Each row needs a group of its own because set_radio counts the radio buttons among one
    // element's children; two rows in one group would share a single choice.
    MenuElement *g = r->add(0, vec4f(0, 0, 0, 0), nullptr);
    g->ref = option;
    for (int i = 0; i < n; i++)
    {
        // Three buttons start at -100, 115 and 330; the last ends at 530, inside the panel's edge
        // at 560, so a fourth would not fit.
        const float x = -100.f + i * 215.f;
        MenuElement *b = g->add(MENU_RADIO, vec4f(x, y, x + 200.f, y + 52.f), labels[i]);
        b->addBehavior(&gui_hittest_box_handler);
        b->addBehavior(&radio_button_behavior);
        gui_add_listener(b->checkListeners, static_cast<GuiStateListener *>(new OptionListener(option, i)));
        set_tooltip_text(b, tip);
    }
    // This must follow the loop, since set_radio recognises buttons by the behavior added there.
    // An index beyond the last button leaves the whole row unchecked.
    set_radio(g, checked);
    return g;
}

void build_options(BaseGuiScreen *s)
{
    MenuElement *r = new_root(s);
    r->add(MENU_PANEL, vec4f(-560, -430, 560, 370), nullptr);
    r->add(MENU_TITLE, vec4f(-540, -425, 540, -330), "Options");

    float y = -300.f;
    r->add(MENU_LABEL | MENU_LEFT, vec4f(-500, y, -80, y + 52), "Music volume");
    MenuElement *slider = r->add(MENU_SLIDER, vec4f(-60, y, 380, y + 52), nullptr);
    slider->ref = OPT_MUSIC;
    slider->addBehavior(&gui_hittest_box_handler);
    slider->addBehavior(&h_slider_behavior);
    MenuElement *knob = slider->add(GUI_FLAG_SLIDER_KNOB, vec4f(0, 0, 0, 0), nullptr);
    // The slider is 440 units wide (-60 to 380), so a right margin of 400 leaves the knob its 40.
    // Changing the slider's width means changing this too.
    knob->setMargins(vec4f(0, 6, 440 - 40, 6)); // 40 units wide until the slider places it
    MenuElement *percent = r->add(MENU_LABEL, vec4f(390, y, 520, y + 52), nullptr);
    // The inverse of MusicListener's scaling: 0 to 10000 becomes 0 to 1.
    const float music = float(get_music_volume_setting()) / 10000.f;
    show_percent(percent, music);
    gui_add_listener(slider->valueListeners, static_cast<GuiValueListener *>(new MusicListener(percent)));
    set_tooltip_text(slider, "Drag or click to set the music's loudness");
    slider->setValue(music);

    y += 90.f;
    r->add(MENU_LABEL | MENU_LEFT, vec4f(-500, y, -80, y + 52), "Graphics quality");
    static const char *const quality[] = {"Low", "High"};
    // A button's index goes straight into gfx_quality_name, so the labels must keep the order of
    // that array.
    add_radios(r, y, quality, 2, OPT_QUALITY, stored_quality(),
               "High adds soft shadows, lighting and effects; changes take effect at the next start");
    r->add(MENU_NOTE | MENU_LEFT, vec4f(-500, y + 50, 520, y + 84), "Takes effect at the next start");

    // A larger step than the others, because the note under the quality row reaches down to y +
    // 84.
    y += 120.f;
    r->add(MENU_LABEL | MENU_LEFT, vec4f(-500, y, -80, y + 52), "Land shadows");
    static const char *const shadows[] = {"Low", "Medium", "High"};
    add_radios(r, y, shadows, 3, OPT_LAND_SHADOWS, land_shadow_quality, "How finely the land shades itself");

    y += 90.f;
    add_check(r, vec4f(-500, y, 500, y + 52), "Object shadows", OPT_OBJ_SHADOWS, use_obj_shadows,
              "Trees, stones and buildings cast shadows (high quality)");
    y += 66.f;
    add_check(r, vec4f(-500, y, 500, y + 52), "Smooth edges (anti-aliasing)", OPT_PPAA, use_ppaa,
              "Softens jagged edges after the frame is drawn");
    y += 66.f;
    add_check(r, vec4f(-500, y, 500, y + 52), "Invert mouse look", OPT_INVERT_MOUSE, invert_mouse_y,
              "Moving the mouse forward looks down");

    r->addButton(vec4f(-160, 270, 160, 334), "Back", act_back);
    s->restyle();
    // Unlike the plain setValue above, this scales by the slider's maximum and sends a
    // value-changed event itself. It comes after the restyle so that the finished tree has its
    // styles by then.
    set_slider(slider, music);
}

/* ---------------- cheat menu ---------------- */

static void cheat_mana(int) { toggle_mana_cheat(); }
static void cheat_fill_mana(int)
{
    player_mana() = max_mana;
    show_screen_message("Mana filled");
}
static void cheat_monsters(int) { toggle_monster_spawn(); }
static void cheat_all_spells(int)
{
    // The global is a pointer that may be unset, hence the test; the cast calls it as a function
    // without arguments or result.
    if (::add_all_spells)
        reinterpret_cast<void (*)()>(::add_all_spells)();
    show_screen_message("Every spell is in the spell grid");
}
static void cheat_remove_monsters(int)
{
    remove_all_monsters();
    show_screen_message("Every monster is gone");
}
static void cheat_resume(int) { safely_close_game_menu_now(); }

void build_cheats(BaseGuiScreen *s)
{
    MenuElement *r = new_root(s);
    // Labels, tips and actions are matched by position, so an entry must be added at the same
    // place in all three, and n raised with them.
    static const char *const labels[] = {"Unlimited mana",  "Fill mana",       "Monster spawning",
                                         "All spells",      "Remove monsters", "Resume"};
    static const char *const tips[] = {"Spells cost nothing while it is on (Ctrl-N)",
                                       "The mana bar becomes full",
                                       "Monsters appear over time while it is on (Ctrl-M)",
                                       "Puts every spell into the spell grid",
                                       "Every monster of this world disappears",
                                       "Back to the game"};
    static void (*const actions[])(int) = {cheat_mana,       cheat_fill_mana,       cheat_monsters,
                                           cheat_all_spells, cheat_remove_monsters, cheat_resume};
    const int n = 6;
    // Six buttons and five gaps take 430 units, so top is -215 + 60 = -155; the shift down makes
    // room for the title. The last button ends at 275 and the panel at 319.
    const float bh = 60.f, gap = 14.f, w = 240.f, top = -0.5f * (n * bh + (n - 1) * gap) + 60.f;
    r->add(MENU_PANEL, vec4f(-w - 80.f, top - 170.f, w + 80.f, top + n * (bh + gap) + 30.f), nullptr);
    r->add(MENU_TITLE, vec4f(-w - 40.f, top - 160.f, w + 40.f, top - 40.f), "Cheats");
    for (int i = 0; i < n; i++)
    {
        const float y = top + i * (bh + gap);
        set_tooltip_text(r->addButton(vec4f(-w, y, w, y + bh), labels[i], actions[i]), tips[i]);
    }
}

} // namespace gom
