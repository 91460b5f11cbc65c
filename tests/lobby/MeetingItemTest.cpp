// A meeting row chosen by clicking shows its buttons only while it is the selected row, and the
// list can select through the rows' common base.
#include "CMeettingItem.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

TEST(MeetingItemTest, RowButtonsShowOnlyWhileTheRowIsSelected)
{
    InviteMeetingInfo info;
    info.room_id = QStringLiteral("123456789");
    info.topic = QStringLiteral("Weekly review");
    CMeettingItem row(info);
    row.show();
    EXPECT_FALSE(row.joinButton()->isVisible());
    EXPECT_FALSE(row.detailButton()->isVisible());

    CitemBase* base = &row;
    for (bool selected : {true, false, true}) {
        SCOPED_TRACE(selected);
        base->setSelected(selected);
        EXPECT_EQ(row.isSelected(), selected);
        EXPECT_EQ(row.joinButton()->isVisible(), selected);
        EXPECT_EQ(row.detailButton()->isVisible(), selected);
    }
    QSignalSpy join(&row, &CMeettingItem::sig_join_meeting);
    row.joinButton()->click();
    ASSERT_EQ(join.count(), 1);
    EXPECT_EQ(join.at(0).at(0).value<InviteMeetingInfo>().room_id, info.room_id);
    EXPECT_EQ(row.roomLabel()->text(), info.room_id);
}
