// SPDX-License-Identifier: GPL-3.0-or-later
// The docking engine's arithmetic: a tree of nodes, each around one panel, whose containers share
// their area among their shown children by weights or fixed sizes. Hiding, showing or resizing one
// node re-flows the others. No toolkit here: the panel code copies the computed geometry onto panels.
//
// Containers: kind 1 stacks its children vertically, kind 2 horizontally; kind 0 is a leaf whose
// children keep their own top (its panel's own controls are placed by their owners); kind -1 is a
// floating window, laid out in its own right. Gaps between stacked children are 3 pixels and a title
// bar takes 20. No length ever goes below 1 pixel, and no weight to 0 or below.
#pragma once

#include <cstdint>
#include <vector>

namespace tarq::shell {

constexpr int kDockGap = 3;
constexpr int kDockTitle = 20;
constexpr double kDockMinWeightShare = 0.02; // a dragged split leaves each side at least this share

struct DockNode {
    int kind = 0; // -1 floating, 0 leaf, 1 vertical stack, 2 horizontal stack
    bool shown = true;
    DockNode *parent = nullptr;
    double weight = 1.0;
    double weightSum = 0.0; // over the shown children (kept by recount)
    double fixedSum = 0.0;
    int topInset = 0, leftInset = 0;
    int fixedHeight = 0, fixedWidth = 0; // nonzero: that dimension is not weighted
    int height = 0, width = 0, top = 0, left = 0;
    bool hasTitle = false;
    int shownChildren = 0;
    std::vector<DockNode *> children;         // docked, in order
    std::vector<DockNode *> floatingChildren; // floating windows owned by this node
};

// Adds a child at `position` (-1 or out of range: appended) or to the floating list.
void attachDockNode(DockNode &parent, DockNode &child, int position = -1);
// Recomputes the sums and shown counts of the node's parent and upwards. A container with children none
// of which is shown is itself not shown; a container without children stays as it is.
void recountDock(DockNode &node);
// Places the shown children of `node` (and theirs, recursively) inside its height and width.
void layoutDock(DockNode &node);
// The user moved or resized a docked node to `wanted`: the nearest shown, weighted sibling before it
// (its top or left edge moved) or after it (its height or width changed) gives up or takes the length.
// The sum of the two weights is kept; neither goes below kDockMinWeightShare of it. Returns false when
// no sibling can take part (the node is then laid out as before).
bool resizeDockNode(DockNode &node, int top, int left, int height, int width);
// The same, and when the node's own container cannot take the drag (it stacks the other way, or the
// node has no weighted sibling there), the same edges' moves are offered to its container, and so on up.
bool resizeDockNodeOrAncestor(DockNode &node, int top, int left, int height, int width);

} // namespace tarq::shell
