#ifndef KORVEX_DEPENDENCYGRAPH_H
#define KORVEX_DEPENDENCYGRAPH_H

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Korvex {

// Names and what each depends on; an edge from a to b means a needs b
// first. Lives for one sort.
class DependencyGraph
{
public:
    // A node added again loses the edges it had.
    void insertNode(const QString &node);
    // Creates the node when missing; the dependency need not be a node.
    void insertDependency(const QString &node, const QString &dependency);

    // Every node after the names it depends on. Stops at the first cycle;
    // cycleFound() and cyclePair() then tell where.
    QStringList orderByDependencies();

    bool cycleFound() const { return m_cycle; }
    // The node entered last when the cycle showed, and the node reached
    // again.
    QPair<QString, QString> cyclePair() const { return m_cyclePair; }

private:
    void visitNode(const QString &node);

    QHash<QString, QSet<QString>> m_edges;
    QSet<QString> m_visited;
    QSet<QString> m_sortedSet;
    QStringList m_sorted;
    bool m_cycle = false;
    QPair<QString, QString> m_cyclePair;
};

} // namespace Korvex

#endif // KORVEX_DEPENDENCYGRAPH_H
