// The queue list's view: the first-run guide while it has no rows, and rows shown as the model changes.
#include "orlinth/ui/queue_model.h"
#include "orlinth/ui/queue_view.h"

#include <QTest>

using namespace orlinth;
using namespace Qt::StringLiterals;

class TestQueueView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The view takes the same model twice as Qt's views do, as once: it goes on following it, its rows
    // drawn and the guide gone once they come.
    void the_same_model_set_again_still_shows_its_rows() {
        QueueModel model;
        QueueView view;
        view.setModel(&model);
        view.setModel(&model);
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.shows_guide());
        QCOMPARE(view.accessibleDescription(), FIRST_RUN_GUIDE);

        model.set_preview({u"a cat"_s, u"a dog"_s, u"a bird"_s}, 1);
        QVERIFY(!view.shows_guide());
        QCOMPARE(view.accessibleDescription(), QString());
        QVERIFY(view.visualRect(model.index(2)).isValid());
        QCOMPARE(view.indexAt(view.visualRect(model.index(1)).center()), model.index(1));
    }
};

QTEST_MAIN(TestQueueView)
#include "tst_queue_view.moc"
