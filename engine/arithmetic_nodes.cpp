// Products, sums, crossfade, negation and constants: the stateless nodes that combine signals.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {
namespace {

void product(Node& node, Span span) {
  const StereoPair* a = inputFrames(node, 0);
  const StereoPair* b = inputFrames(node, 1);
  for (int t = span.first; t < span.end; ++t) node.outs[t] = b[t] * a[t];
}

// The order of accumulation is part of the result: from the last input to the first, each
// partial sum rounded on its own.
void sumFromTheLast(Node& node, Span span) {
  int i = node.inputCount - 1;
  if (i < 0) {
    for (int t = span.first; t < span.end; ++t) node.outs[t] = pair(0.0);
    return;
  }
  // The sum starts from 0.0, which is not nothing: 0.0 + -0.0 is 0.0.
  const StereoPair* lastIn = inputFrames(node, i);
  for (int t = span.first; t < span.end; ++t) node.outs[t] = pair(0.0) + lastIn[t];
  // Up to four inputs a pass: the same partial sums, fewer loads and stores of the running sums.
  for (--i; i >= 3; i -= 4) {
    const StereoPair* a = inputFrames(node, i);
    const StereoPair* b = inputFrames(node, i - 1);
    const StereoPair* c = inputFrames(node, i - 2);
    const StereoPair* d = inputFrames(node, i - 3);
    for (int t = span.first; t < span.end; ++t) {
      node.outs[t] = node.outs[t] + a[t] + b[t] + c[t] + d[t];
    }
  }
  for (; i >= 1; i -= 2) {
    const StereoPair* a = inputFrames(node, i);
    const StereoPair* b = inputFrames(node, i - 1);
    for (int t = span.first; t < span.end; ++t) node.outs[t] = node.outs[t] + a[t] + b[t];
  }
  if (i == 0) {
    const StereoPair* a = inputFrames(node, 0);
    for (int t = span.first; t < span.end; ++t) node.outs[t] = node.outs[t] + a[t];
  }
}

}  // namespace

// The song's root: the program's output is the product of its two inputs.
void tickOutput(Engine&, Node& node, Span span) {
  product(node, span);
}

void tickMultiply(Engine&, Node& node, Span span) {
  product(node, span);
}

void tickAdd(Engine&, Node& node, Span span) {
  const StereoPair* a = inputFrames(node, 0);
  const StereoPair* b = inputFrames(node, 1);
  for (int t = span.first; t < span.end; ++t) node.outs[t] = b[t] + a[t];
}

void tickCrossfade(Engine&, Node& node, Span span) {
  const StereoPair* a = inputFrames(node, 0);
  const StereoPair* b = inputFrames(node, 1);
  const StereoPair* mix = inputFrames(node, 2);
  for (int t = span.first; t < span.end; ++t) node.outs[t] = (b[t] - a[t]) * mix[t] + a[t];
}

void tickMix(Engine&, Node& node, Span span) {
  sumFromTheLast(node, span);
}

void tickSum(Engine&, Node& node, Span span) {
  sumFromTheLast(node, span);
}

void tickNegate(Engine&, Node& node, Span span) {
  const StereoPair* a = inputFrames(node, 0);
  for (int t = span.first; t < span.end; ++t) node.outs[t] = negatePair(a[t]);
}

// A constant's value is set at creation and never changes; not even the stamp moves.
void tickConstant(Engine&, Node&, Span) {}

}  // namespace exemusic
