// SPDX-License-Identifier: GPL-3.0-or-later
// The docking arithmetic on the panel set's own shape: a main window split into the graph area (two
// view containers stacked) and a tool strip of fixed width.
#include "dock_layout.h"

#include <gtest/gtest.h>

using namespace tarq::shell;

class PanelSet : public ::testing::Test {
  protected:
    DockNode main, area, strip, view1, view2;
    void SetUp() override {
        main.kind = 2;
        main.height = 700;
        main.width = 1200;
        main.topInset = 65;
        area.kind = 1;
        strip.kind = 0;
        strip.fixedWidth = 1;
        strip.width = 180;
        strip.weight = 0.27;
        view1.kind = 2;
        view2.kind = 2;
        attachDockNode(main, area);
        attachDockNode(main, strip);
        attachDockNode(area, view1);
        attachDockNode(area, view2);
        layoutDock(main);
    }
};

TEST_F(PanelSet, TheViewsShareTheAreaAndTheStripKeepsItsWidth) {
    EXPECT_EQ(strip.width, 180);
    EXPECT_EQ(area.width, 1200 - 180 - 3);
    EXPECT_EQ(area.height, 700 - 65);
    EXPECT_EQ(view1.height, (635 - 3) / 2);
    EXPECT_EQ(view2.top, view1.height + 3);
}

TEST_F(PanelSet, HidingOneViewGivesTheWholeAreaToTheOther) {
    view1.shown = false;
    recountDock(view1);
    layoutDock(main);
    EXPECT_EQ(view2.height, 635);
    EXPECT_EQ(view2.top, 0);
    // Shown again, it comes back with its share.
    view1.shown = true;
    recountDock(view1);
    layoutDock(main);
    EXPECT_EQ(view1.height, view2.height);
}

TEST_F(PanelSet, HidingBothViewsHidesTheAreaAndTheStripKeepsItsWidth) {
    view1.shown = view2.shown = false;
    recountDock(view1);
    recountDock(view2);
    EXPECT_FALSE(area.shown);
    layoutDock(main);
    EXPECT_EQ(strip.width, 180);
    view2.shown = true;
    recountDock(view2);
    EXPECT_TRUE(area.shown);
}

TEST_F(PanelSet, DraggingTheSplitKeepsTheWeightSumAndNeverReachesZero) {
    const double sum = view1.weight + view2.weight;
    ASSERT_TRUE(resizeDockNode(view1, view1.top, view1.left, 400, view1.width));
    EXPECT_DOUBLE_EQ(view1.weight + view2.weight, sum);
    EXPECT_NEAR(view1.height, 400, 2);
    const int h1 = view1.height;
    layoutDock(main); // a second layout keeps the proportion
    EXPECT_EQ(view1.height, h1);
    const struct {
        const char *what;
        int height;
    } drags[] = {{"far past the other", 100000}, {"to nothing", 0}, {"negative", -500}, {"huge", INT32_MAX}};
    for (const auto &d : drags) {
        resizeDockNode(view1, view1.top, view1.left, d.height, view1.width);
        EXPECT_GT(view1.weight, 0.0) << d.what;
        EXPECT_GT(view2.weight, 0.0) << d.what;
        EXPECT_DOUBLE_EQ(view1.weight + view2.weight, sum) << d.what;
        EXPECT_GE(view1.height, 1) << d.what;
        EXPECT_GE(view2.height, 1) << d.what;
    }
    // Moving the top edge of the second view trades with the first.
    const double w2 = view2.weight;
    ASSERT_TRUE(resizeDockNode(view2, view2.top + 50, view2.left, view2.height - 50, view2.width));
    EXPECT_LT(view2.weight, w2);
}

TEST_F(PanelSet, AFixedSiblingTakesNoPart) {
    EXPECT_FALSE(resizeDockNode(area, area.top, area.left, area.height, 300));
    EXPECT_EQ(strip.width, 180);
}

// The user drags the graph panel inside a view container: its vertical edges move the split between the
// containers; a drag the containers cannot take changes nothing.
TEST_F(PanelSet, DraggingAViewsPanelMovesItsContainersSplit) {
    DockNode graph1, graph2; // the views' panels, each alone in its container
    attachDockNode(view1, graph1);
    attachDockNode(view2, graph2);
    layoutDock(main);
    ASSERT_EQ(graph1.height, view1.height);
    const int before = view1.height;
    ASSERT_TRUE(resizeDockNodeOrAncestor(graph1, graph1.top, graph1.left, graph1.height + 60, graph1.width));
    EXPECT_NEAR(view1.height, before + 60, 2);
    EXPECT_EQ(graph1.height, view1.height);
    EXPECT_EQ(view1.height + 3 + view2.height, 635);
    // The second view's top edge up by 30.
    const int second = view2.height;
    ASSERT_TRUE(
        resizeDockNodeOrAncestor(graph2, graph2.top - 30, graph2.left, graph2.height + 30, graph2.width));
    EXPECT_NEAR(view2.height, second + 30, 2);
    // A sideways drag: the panel is alone in its container, so nothing moves.
    const int width = graph1.width;
    EXPECT_FALSE(resizeDockNodeOrAncestor(graph1, graph1.top, graph1.left, graph1.height, width + 40));
    layoutDock(main);
    EXPECT_EQ(graph1.width, width);
    // With the other view hidden there is nothing to trade with.
    graph2.shown = false;
    recountDock(graph2);
    layoutDock(main);
    EXPECT_FALSE(
        resizeDockNodeOrAncestor(graph1, graph1.top, graph1.left, graph1.height - 100, graph1.width));
}
