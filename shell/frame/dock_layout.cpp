// SPDX-License-Identifier: GPL-3.0-or-later
#include "dock_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace tarq::shell {

// A child of kind -1 floats: it goes to floatingChildren and position is ignored; any other child
// is inserted at position, or appended when position is negative or past the end.
void attachDockNode(DockNode &parent, DockNode &child, int position) {
    child.parent = &parent;
    if (child.kind == -1) {
        parent.floatingChildren.push_back(&child);
    } else if (position < 0 || position >= static_cast<int>(parent.children.size())) {
        parent.children.push_back(&child);
    } else {
        parent.children.insert(parent.children.begin() + position, &child);
    }
    // Recounts the new parent and every container above it.
    recountDock(child);
}

// In a kind 1 container children stack top to bottom and heights count; in kind 2 they sit side by
// side and widths count. A child fixed along that axis adds its length to fixedSum, any other adds
// its weight to weightSum, so the free length is split by weight alone.
static void recountOne(DockNode &p) {
    p.weightSum = 0.0;
    p.fixedSum = 0.0;
    p.shownChildren = 0;
    for (const DockNode *c : p.children) {
        if (!c->shown) continue;
        ++p.shownChildren;
        const bool fixed = p.kind == 1 ? c->fixedHeight != 0 : p.kind == 2 ? c->fixedWidth != 0 : false;
        if (fixed)
            p.fixedSum += p.kind == 1 ? c->height : c->width;
        else
            p.weightSum += c->weight;
    }
    // Floating children count as shown children but add no length or weight.
    for (const DockNode *c : p.floatingChildren)
        if (c->shown) ++p.shownChildren;
    // A container with docked children is shown only while one of them is; floating children do
    // not keep it shown, and a node without docked children keeps its flag.
    if (!p.children.empty()) {
        bool any = false;
        for (const DockNode *c : p.children)
            any = any || c->shown;
        p.shown = any;
    }
}

void recountDock(DockNode &node) {
    for (DockNode *p = node.parent; p; p = p->parent)
        recountOne(*p);
    if (!node.children.empty()) recountOne(node);
}

void layoutDock(DockNode &node) {
    recountOne(node);
    const int innerH = std::max(node.height - node.topInset, 1);
    const int innerW = std::max(node.width - node.leftInset, 1);
    // Docked children only, at least 1, so the gap count stacked - 1 is never negative.
    const int stacked = std::max(
        node.shownChildren -
            static_cast<int>(std::count_if(node.floatingChildren.begin(), node.floatingChildren.end(),
                                           [](const DockNode *c) { return c->shown; })),
        1);
    int y = node.topInset;
    int x = node.leftInset;
    bool firstShown = true;
    for (DockNode *c : node.children) {
        if (!c->shown) continue;
        // In a column the first shown child's title is placed above it.
        if (firstShown && node.kind == 1) y += kDockTitle * c->hasTitle;
        firstShown = false;
        switch (node.kind) {
        case 1: {
            if (!c->fixedHeight && node.weightSum > 0.0) {
                const double free =
                    innerH - node.fixedSum - (kDockTitle * c->hasTitle + kDockGap) * (stacked - 1);
                c->height = std::max(1, static_cast<int>(std::lround(free * c->weight / node.weightSum)));
            }
            c->width = innerW;
            c->top = y;
            c->left = node.leftInset;
            y += c->height + kDockGap + kDockTitle * c->hasTitle;
            break;
        }
        case 2: {
            c->top = node.topInset;
            c->height = innerH;
            if (!c->fixedWidth && node.weightSum > 0.0) {
                // In a row only gaps separate the children, stacked - 1 of them.
                const double free = innerW - node.fixedSum - (kDockGap * stacked - kDockGap);
                c->width = std::max(1, static_cast<int>(std::lround(free * c->weight / node.weightSum)));
            }
            c->left = x;
            x += c->width + kDockGap;
            break;
        }
        // Other kinds only set left; height and width stay as they were.
        default:
            c->left = node.leftInset;
            break;
        }
        // Each laid-out child keeps at least 1 in each direction, and child containers are laid
        // out in turn down the tree.
        c->height = std::max(c->height, 1);
        c->width = std::max(c->width, 1);
        if (!c->children.empty()) layoutDock(*c);
    }
}

// Turns a drag of one edge into weights: only a weighted node in a column or row can be resized,
// and the length it gains or loses goes to one neighbour.
bool resizeDockNode(DockNode &node, int top, int left, int height, int width) {
    DockNode *parent = node.parent;
    if (!parent || (parent->kind != 1 && parent->kind != 2)) return false;
    const bool vertical = parent->kind == 1;
    const int oldLength = vertical ? node.height : node.width;
    // A moved top or left edge means the leading edge was dragged, so the neighbour is the nearest
    // weighted sibling before the node; otherwise it is the nearest after it.
    const bool edgeMoved = vertical ? top != node.top : left != node.left;
    const int newLength = std::max(vertical ? height : width, 1);
    if ((vertical ? node.fixedHeight : node.fixedWidth) || oldLength <= 0) return false;
    auto &sib = parent->children;
    const auto self = std::find(sib.begin(), sib.end(), &node);
    if (self == sib.end()) return false;
    DockNode *other = nullptr;
    auto weighted = [vertical](const DockNode *c) {
        return c->shown && !(vertical ? c->fixedHeight : c->fixedWidth);
    };
    if (edgeMoved) {
        for (auto it = self; it != sib.begin();) {
            --it;
            if (weighted(*it)) {
                other = *it;
                break;
            }
        }
    } else {
        for (auto it = self + 1; it != sib.end(); ++it) {
            if (weighted(*it)) {
                other = *it;
                break;
            }
        }
    }
    if (!other) return false;
    // The pair keeps its total weight; the node's share follows its new length, and neither side is
    // driven to nothing, whatever the drag.
    const double pair = node.weight + other->weight;
    const double floor = pair * kDockMinWeightShare;
    // The weight scales with the length: weights 1 and 1 and a drag from 100 to 150 give 1.5 to
    // the node and 0.5 to the neighbour, before the clamp.
    double mine = node.weight * static_cast<double>(newLength) / oldLength;
    // A non-finite result keeps the old weight.
    if (!std::isfinite(mine)) mine = node.weight;
    mine = std::clamp(mine, floor, pair - floor);
    node.weight = mine;
    other->weight = pair - mine;
    layoutDock(*parent);
    return true;
}

bool resizeDockNodeOrAncestor(DockNode &node, int top, int left, int height, int width) {
    // The moves of the four edges, the same for every container around the node.
    const int64_t dTop = int64_t{top} - node.top, dLeft = int64_t{left} - node.left;
    const int64_t dBottom = int64_t{top} + height - (int64_t{node.top} + node.height);
    const int64_t dRight = int64_t{left} + width - (int64_t{node.left} + node.width);
    const auto clampInt = [](int64_t v) {
        // Results are held to half the int range before the int parameters take them.
        return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
    };
    // Climbs from the node: a right-edge drag of a node in a column moves nothing along the
    // column, so the column itself is resized within its row.
    for (DockNode *n = &node; n && n->parent; n = n->parent) {
        const bool vertical = n->parent->kind == 1;
        const bool moved = vertical ? dTop != 0 || dBottom != 0 : dLeft != 0 || dRight != 0;
        // A container of any other kind ends the climb without a resize.
        if (n->parent->kind != 1 && n->parent->kind != 2) return false;
        if (!moved) continue; // this container stacks the other way: the drag is its container's
        return resizeDockNode(*n, clampInt(n->top + dTop), clampInt(n->left + dLeft),
                              clampInt(n->height - dTop + dBottom), clampInt(n->width - dLeft + dRight));
    }
    return false;
}

} // namespace tarq::shell
