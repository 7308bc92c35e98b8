#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumenkey {

class ProfileList;

// "Save Current as Profile": asks for a name and keeps the current lighting
// under it. A name a profile has already is offered for replacing (the button
// says "Replace"); a name that cannot be one says why and cannot be saved.
// Nothing waits in a loop of its own: the window stays open until saved or
// cancelled.
class SaveProfileWindow final : public QWidget {
    Q_OBJECT
public:
    explicit SaveProfileWindow(ProfileList& profiles, QWidget* parent = nullptr);

    // Shown again with an empty name, in front.
    void showAgain();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void nameChanged();
    // The note and the button for the name as typed.
    void showNameState();
    void save();

    ProfileList& profiles_;
    QLineEdit* name_;
    QLabel* note_;
    QPushButton* save_;
};

} // namespace lumenkey
