// SPDX-License-Identifier: GPL-3.0-or-later
// The Camera Selection dialog.
#include "camera/dialogs/camera_selection_dialog.h"

#include "resources/resources.h"

namespace ocu {

// Shows the camera rows in a modal list and opens the chosen one. onInit fills the list in the
// order of entries, so a list index is also the index handed to openCamera. onCommand tracks the
// selection and ends the run with 1 or 0.
CameraSelectionDialog::CameraSelectionDialog(platform::WindowHandle owner,
                                             const std::vector<CameraListEntry>& rows,
                                             OpenCamera open)
    : platform::Dialog(*findDialogTemplate(res::IDD_CAMERA_SELECTION), owner), entries(rows),
      openCamera(std::move(open))
{
}

void CameraSelectionDialog::onInit()
{
    platform::WindowHandle list = item(res::IDC_CAMERA_LIST);
    platform::resetList(list);
    for (const CameraListEntry& row : entries) {
        platform::addListString(list, cameraListText(row));
    }
    // Kept equal to the index set on the list next, so OK pressed without touching the list asks
    // for row 0.
    selected = 0;
    platform::setListIndex(list, 0);
}

void CameraSelectionDialog::onCommand(int id, int code)
{
    switch (id) {
    case res::IDC_CAMERA_LIST:
        selected = platform::listIndex(item(res::IDC_CAMERA_LIST));
        break;
    case res::IDOK:
        // A list without selection opens nothing; the dialog still ends with 1.
        if (selected >= 0 && openCamera) {
            openCamera(selected);
        }
        end(1);
        break;
    case res::IDCANCEL:
        end(0);
        break;
    default:
        break;
    }
    (void)code;
}

// The dialog lives on this stack frame, so rows must stay valid just until run() returns.
int runCameraSelection(platform::WindowHandle owner, const std::vector<CameraListEntry>& rows,
                       const OpenCamera& open)
{
    CameraSelectionDialog dialog(owner, rows, open);
    return dialog.run();
}

} // namespace ocu
