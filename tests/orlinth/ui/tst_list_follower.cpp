// The list's following of the prompt being made, on a real list view offscreen with a hundred rows, and the
// user's hands as Qt delivers them: the wheel, the keyboard, a click, the scroll bar. The clock is the
// test's.
#include "orlinth/ui/list_follower.h"

#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTest>
#include <QWheelEvent>

#include <chrono>
#include <memory>

using namespace orlinth;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

enum class Hand { Wheel, Keyboard, Click, ScrollBarDrag, ScrollBarPage };

} // namespace

Q_DECLARE_METATYPE(Hand)

class TestListFollower : public QObject {
    Q_OBJECT

    std::unique_ptr<QStringListModel> m_model;
    std::unique_ptr<QListView> m_view;
    // Points at the follower of the test under way. A new one is made with each new view, and
    // nothing may use it once cleanup has taken the view down.
    ListFollower* m_follower = nullptr;
    std::chrono::steady_clock::time_point m_now{};

    QModelIndex row(int number) const { return m_model->index(number); }
    bool in_view(int number) const {
        return m_view->viewport()->rect().intersects(m_view->visualRect(row(number)));
    }

    void use(Hand hand) {
        QWidget* viewport = m_view->viewport();
        switch (hand) {
        case Hand::Wheel: {
            const QPointF at = viewport->rect().center();
            // An angle of -120 is one notch of an ordinary wheel turned towards the user, which
            // scrolls down. It goes to the viewport, where Qt delivers wheel events of a scroll
            // area.
            QWheelEvent wheel(at, viewport->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &wheel);
            break;
        }
        case Hand::Keyboard:
            m_view->setFocus();
            QTest::keyClick(m_view.get(), Qt::Key_PageDown);
            break;
        case Hand::Click:
            QTest::mouseClick(viewport, Qt::LeftButton, {}, m_view->visualRect(row(1)).center());
            break;
        case Hand::ScrollBarDrag:
            // triggerAction makes the scroll bar emit actionTriggered, as a user's action does. A
            // plain setValue, used further down for the program's own scrolling, doesn't emit it.
            m_view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderMove);
            break;
        case Hand::ScrollBarPage:
            m_view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        }
    }

private Q_SLOTS:
    void init() {
        // The clock starts at its epoch for each test, and the first follow in a test may come at
        // that very moment. A follower nobody has touched mustn't take time zero for a recent
        // touch.
        m_now = {};
        QStringList rows;
        for (int i = 1; i <= 100; ++i)
            rows.append(u"prompt %1"_s.arg(i));
        m_model = std::make_unique<QStringListModel>(rows);
        m_view = std::make_unique<QListView>();
        m_view->setModel(m_model.get());
        m_view->resize(300, 200);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_follower = new ListFollower(m_view.get(), [this]() { return m_now; });
    }

    void cleanup() {
        // The view goes first, so that it isn't left showing a model that is already destroyed.
        m_view.reset();
        m_model.reset();
    }

    void the_row_being_made_comes_into_view() {
        QVERIFY(!in_view(80));
        QVERIFY(m_follower->follow(row(80)));
        QVERIFY(in_view(80));
        // Rows on either side of it are seen too.
        QVERIFY(in_view(79) && in_view(81));
        QVERIFY(m_follower->follow(row(3)));
        QVERIFY(in_view(3));
    }

    void the_users_hand_keeps_the_list_still_for_a_while_data() {
        QTest::addColumn<Hand>("hand");
        QTest::newRow("the wheel") << Hand::Wheel;
        QTest::newRow("the keyboard") << Hand::Keyboard;
        QTest::newRow("a click on a row") << Hand::Click;
        QTest::newRow("a drag of the scroll bar") << Hand::ScrollBarDrag;
        QTest::newRow("a page click on the scroll bar") << Hand::ScrollBarPage;
    }

    void the_users_hand_keeps_the_list_still_for_a_while() {
        QFETCH(Hand, hand);
        use(hand);
        const int where = m_view->verticalScrollBar()->value();
        // The two sides of the limit: 1 ms before USER_GRACE is over the follower refuses and the
        // scroll bar keeps its value, and exactly at USER_GRACE it scrolls again. Nothing waits,
        // as the clock is moved by hand.
        m_now += ListFollower::USER_GRACE - 1ms;
        QVERIFY(!m_follower->follow(row(80)));
        QCOMPARE(m_view->verticalScrollBar()->value(), where);
        m_now += 1ms;
        QVERIFY(m_follower->follow(row(80)));
        QVERIFY(in_view(80));
    }

    void a_held_scroll_bar_is_never_pulled_away() {
        m_view->verticalScrollBar()->setSliderDown(true);
        // An hour is far past the grace the other test measures, so only the held slider can be
        // the reason for refusing. After the release the clock doesn't move, and the list is
        // followed at once.
        m_now += 1h;
        QVERIFY(!m_follower->follow(row(80)));
        m_view->verticalScrollBar()->setSliderDown(false);
        QVERIFY(m_follower->follow(row(80)));
    }

    void what_the_program_moves_is_not_the_user() {
        // A new row set, a scroll made by the program and the rows changing under the list.
        m_view->scrollToBottom();
        m_model->setStringList({u"a"_s, u"b"_s});
        // Two rows and 60 more make 62, so row 50 exists. The clock stands still throughout: had
        // the reset, the insertion or either scroll been taken for the user's hand, the follow
        // below would be refused.
        m_model->insertRows(2, 60);
        m_view->verticalScrollBar()->setValue(10);
        QVERIFY(m_follower->follow(row(50)));
        QVERIFY(in_view(50));
    }
};

QTEST_MAIN(TestListFollower)
#include "tst_list_follower.moc"
