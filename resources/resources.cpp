// SPDX-License-Identifier: GPL-3.0-or-later
// The program's strings, menu, accelerator table and dialog templates.
#include "resources/resources.h"

#include "resources/operator_dialogs.h"
#include "resources/setup_dialogs.h"

#include <algorithm>
#include <utility>

namespace ocu {

namespace {

using namespace res;
using K = ControlKind;

// Each nested brace is one MenuItemTemplate: text, id, children. A popup carries id 0 and a filled
// list, a command its own id and an empty list, and the outermost entries become
// MenuTemplate::popups. Outline, for example, is reached through View, CameraView and Pupil.
MenuTemplate mainMenu()
{
    return MenuTemplate{IDC_OCUMETRA,
                        {
                            {"File(&F)",
                             0,
                             {{"Pause", ID_PAUSE, {}},
                              {"Record Eye Video", ID_RECORD_VIDEO, {}},
                              {"Quit(&X)", IDM_EXIT, {}}}},
                            {"Dialog(&D)",
                             0,
                             {{"Input Region", ID_INPUT_REGION, {}},
                              {"Camera Control", ID_CAMERA_CONTROL, {}},
                              {"Options", ID_OPTIONS, {}},
                              {"Object Map", ID_OBJECT_MAP, {}}}},
                            {"View(&V)",
                             0,
                             {{"CameraView",
                               0,
                               {{"Pupil",
                                 0,
                                 {{"Outline", ID_PUPIL_OUTLINE, {}},
                                  {"Center", ID_PUPIL_CENTER, {}},
                                  {"Edge", ID_PUPIL_EDGE, {}},
                                  {"Minor axis", ID_MINOR_AXIS, {}}}},
                                {"Corneal reflection", ID_REFLECTION, {}},
                                {"Region of interest", ID_REGION_OF_INTEREST, {}},
                                {"Information", ID_INFORMATION, {}},
                                {"Under threshold", ID_UNDER_THRESHOLD, {}}}},
                              {"MirrorImage", ID_MIRROR_IMAGE, {}}}},
                            {"Command(&C)",
                             0,
                             {{"Reset Calibration", ID_RESET_CALIBRATION, {}},
                              {"Validate", ID_VALIDATE, {}},
                              {"Pupil Scale", ID_PUPIL_SCALE, {}}}},
                            {"Output",
                             0,
                             {{"Auto", ID_OUTPUT_AUTO, {}},
                              {"PupilCenter", ID_OUTPUT_PUPIL_CENTER, {}},
                              {"Gaze angle in Camera Coordinates", ID_OUTPUT_CAMERA_ANGLE, {}},
                              {"Gaze angle in ObjectCoordinates", ID_OUTPUT_OBJECT_ANGLE, {}}}},
                            {"Help(&H)", 0, {{"Version(&A)...", IDM_ABOUT, {}}}},
                        }};
}

DialogTemplate aboutBox()
{
    // The values are matched by position, so they must keep the member order of DialogTemplate and
    // ControlTemplate. The Icon control has no field for a resource id, so IDR_MAINFRAME travels
    // as decimal text in its caption.
    return DialogTemplate{
        IDD_ABOUTBOX,
        "About Ocumetra",
        170,
        62,
        "MS Shell Dlg",
        8,
        false,
        {
            {-1, K::Icon, std::to_string(IDR_MAINFRAME), {14, 14, 21, 20}, control_style::None},
            {-1, K::Label, "Ocumetra, Version 0.1", {42, 14, 114, 8}, control_style::None},
            {IDOK, K::DefPushButton, "OK", {113, 41, 50, 14}, control_style::None},
        }};
}

// The rows are fixed-pitch text of 8 + 12 + 40 + 20 characters; the headings sit over
// the columns, four dialog units per character.
DialogTemplate cameraSelection()
{
    constexpr int left = 7;
    // Holds because a horizontal dialog unit is a quarter of the average character width and, in a
    // fixed-pitch font, characters share one width. Serial# starts after 8 characters at 7 + 32 =
    // 39, Model after 20 at 87, Interface after 60 at 247. Changing a row's column widths means
    // changing these multipliers too.
    constexpr int unitsPerChar = 4;
    return DialogTemplate{
        IDD_CAMERA_SELECTION,
        "Camera Selection",
        350,
        150,
        "Courier New",
        9,
        true,
        {
            {-1, K::Label, "Index", {left, 7, 30, 8}, control_style::None},
            {-1, K::Label, "Serial#", {left + 8 * unitsPerChar, 7, 46, 8}, control_style::None},
            {-1, K::Label, "Model", {left + 20 * unitsPerChar, 7, 80, 8}, control_style::None},
            {-1,
             K::Label,
             "Interface(SuperSpeed)",
             {left + 60 * unitsPerChar, 7, 90, 8},
             control_style::None},
            {IDC_CAMERA_LIST, K::ListBox, "", {left, 18, 336, 100}, control_style::None},
            {IDOK, K::DefPushButton, "OK", {237, 128, 50, 14}, control_style::None},
            {IDCANCEL, K::PushButton, "Cancel", {293, 128, 50, 14}, control_style::None},
        }};
}

// Holds the menu and the dialogs in one object. The member initialisers run before the constructor
// body, so the two local dialogs come first, then the set-up and operator ones. Ids should be
// distinct across these sources, since findDialogTemplate returns the first match.
struct Tables
{
    MenuTemplate menu = mainMenu();
    std::vector<DialogTemplate> dialogs{aboutBox(), cameraSelection()};

    Tables()
    {
        // The returned vector lives until the loop ends, so its templates can be moved out instead
        // of copying their control lists.
        for (DialogTemplate& d : setupDialogTemplates()) {
            dialogs.push_back(std::move(d));
        }
        for (DialogTemplate& d : operatorDialogTemplates()) {
            dialogs.push_back(std::move(d));
        }
    }
};

const Tables& tables()
{
    // Built on the first call, and the language makes that safe when threads race for it. The
    // object is const afterwards, so the vector never reallocates and pointers into it stay valid.
    static const Tables t;
    return t;
}

} // namespace

std::string loadString(int id)
{
    switch (id) {
    case IDS_APP_TITLE:
        return "Ocumetra";
    // The same id also selects the main menu and the accelerator table.
    case IDC_OCUMETRA:
        return "OCUMETRA";
    default:
        return {};
    }
}

const DialogTemplate* findDialogTemplate(int id)
{
    // Must stay a reference: with a copy, the returned pointer would dangle once the function
    // ends.
    const auto& dialogs = tables().dialogs;
    auto it = std::find_if(dialogs.begin(), dialogs.end(),
                           [id](const DialogTemplate& d) { return d.id == id; });
    return it == dialogs.end() ? nullptr : &*it;
}

const MenuTemplate* findMenu(int id)
{
    // Any other id returns null without building the tables.
    return id == IDC_OCUMETRA ? &tables().menu : nullptr;
}

std::vector<AcceleratorEntry> loadAccelerators(int id)
{
    if (id != IDC_OCUMETRA) {
        return {};
    }
    // The three flags are alt, control, shift. Character entries match the typed character, so '/'
    // and '?' are separate entries with shift left false, and both 'v' and 'V' are listed so that
    // Shift or Caps Lock does not matter.
    return {
        {AcceleratorKey::Character, '/', true, false, false, IDM_ABOUT},
        {AcceleratorKey::Character, '?', true, false, false, IDM_ABOUT},
        {AcceleratorKey::VirtualKey, virtual_key::Escape, false, false, false, ID_ESCAPE},
        {AcceleratorKey::VirtualKey, virtual_key::Space, false, false, false, ID_SPACE},
        {AcceleratorKey::Character, 'v', false, false, false, ID_VALIDATE},
        {AcceleratorKey::Character, 'V', false, false, false, ID_VALIDATE},
    };
}

} // namespace ocu
