// Per-node cost of the arithmetic nodes: the cheapest ticks, so this measures the graph's
// own overhead (stamp test, indirect call, input reads).
#include "bench/node_bench.h"

using namespace songkit;

NODE_BENCHMARK(Multiply, [](Graph& g, NodeRef in) { return multiply(g, in, 0.5); });
NODE_BENCHMARK(Add, [](Graph& g, NodeRef in) { return add(g, in, 0.5); });
NODE_BENCHMARK(Crossfade, [](Graph& g, NodeRef in) { return crossfade(g, in, 0.5, 0.25); });
NODE_BENCHMARK(Mix4, [](Graph& g, NodeRef in) { return mix(g, {in, in, 0.5, 0.25}); });
NODE_BENCHMARK(Negate, [](Graph& g, NodeRef in) { return negate(g, in); });
// A chain of 16 multiplies per output: depth rather than breadth.
NODE_BENCHMARK(MultiplyChain16, [](Graph& g, NodeRef in) {
  NodeRef n = in;
  for (int i = 0; i < 16; ++i) n = multiply(g, n, 0.999);
  return n;
});
