/*
 * Orders names by a depth-first walk along their edges: a name is appended once the walk has come
 * back from everything it needs. Two sets carry the state, one for names entered and one for names
 * finished.
 */
#include "core/dependencygraph.h"

namespace Korvex {

void DependencyGraph::insertNode(const QString &node)
{
    m_edges.insert(node, QSet<QString>());
}

void DependencyGraph::insertDependency(const QString &node, const QString &dependency)
{
    m_edges[node].insert(dependency);
}

QStringList DependencyGraph::orderByDependencies()
{
    m_cycle = false;
    m_cyclePair = qMakePair(QString(), QString());
    m_sorted.clear();
    m_sortedSet.clear();
    m_visited.clear();
    for (auto it = m_edges.cbegin(); it != m_edges.cend() && !m_cycle; ++it)
        visitNode(it.key());
    return m_sorted;
}

void DependencyGraph::visitNode(const QString &node)
{
    if (m_cycle)
        return;
    if (!m_visited.contains(node)) {
        m_visited.insert(node);
        m_cyclePair.first = node;
        const auto edges = m_edges.constFind(node);
        if (edges != m_edges.cend()) {
            // A copy: the hash is not changed while walking, but the set is
            // shared and a detach must not invalidate the iteration.
            const QSet<QString> dependencies = edges.value();
            for (const QString &dependency : dependencies)
                visitNode(dependency);
        }
        m_sorted.append(node);
        m_sortedSet.insert(node);
    } else if (!m_sortedSet.contains(node)) {
        // Entered but not finished means the walk is still below this node: with a needing b and b
        // needing a, it goes a, b, a and the pair becomes (b, a).
        m_cycle = true;
        m_cyclePair.second = node;
    }
}

} // namespace Korvex
