import type { Component } from 'vue'
import ButtonsSystemExample from './examples/ButtonsSystemExample.vue'
import buttonsSource from './examples/ButtonsSystemExample.vue?raw'
import CardsSystemExample from './examples/CardsSystemExample.vue'
import cardsSource from './examples/CardsSystemExample.vue?raw'
import StatusSystemExample from './examples/StatusSystemExample.vue'
import statusSource from './examples/StatusSystemExample.vue?raw'
import FormsSystemExample from './examples/FormsSystemExample.vue'
import formsSource from './examples/FormsSystemExample.vue?raw'
import OverlaySystemExample from './examples/OverlaySystemExample.vue'
import overlaysSource from './examples/OverlaySystemExample.vue?raw'
import EmptySystemExample from './examples/EmptySystemExample.vue'
import emptySource from './examples/EmptySystemExample.vue?raw'
import SpacingSystemExample from './examples/SpacingSystemExample.vue'
import spacingSource from './examples/SpacingSystemExample.vue?raw'
import LayoutSystemExample from './examples/LayoutSystemExample.vue'
import layoutSource from './examples/LayoutSystemExample.vue?raw'
import TypographySystemExample from './examples/TypographySystemExample.vue'
import typographySource from './examples/TypographySystemExample.vue?raw'
import CardOpticsStandardExample from './examples/CardOpticsStandardExample.vue'
import cardOpticsSource from './examples/CardOpticsStandardExample.vue?raw'
import CardSizeStandardExample from './examples/CardSizeStandardExample.vue'
import cardSizeSource from './examples/CardSizeStandardExample.vue?raw'
import ElevationStandardExample from './examples/ElevationStandardExample.vue'
import elevationSource from './examples/ElevationStandardExample.vue?raw'
import ColorStandardsExample from './examples/ColorStandardsExample.vue'
import colorSource from './examples/ColorStandardsExample.vue?raw'
import SearchFieldStandardExample from './examples/SearchFieldStandardExample.vue'
import searchFieldSource from './examples/SearchFieldStandardExample.vue?raw'
import ListFilterStandardExample from './examples/ListFilterStandardExample.vue'
import listFilterSource from './examples/ListFilterStandardExample.vue?raw'

export interface DesignLabSection {
  sectionId: string
  title: string
  description: string
  specimen: Component
  usageCode: string
  sourceCode: string
  sourcePath: string
  implementationPaths: string[]
}

const examples = 'src/components/design-lab/examples/'
const common = 'packages/vezi-ui/src/common/'
const styleSheet = 'src/styles/index.css'

const ui = {
  button: `${common}VeziButton.vue`,
  card: `${common}VeziCard.vue`,
  metric: `${common}VeziMetricCard.vue`,
  tile: `${common}VeziSelectableTile.vue`,
  statusBadge: `${common}VeziStatusBadge.vue`,
  alert: `${common}VeziAlertPanel.vue`,
  formSection: `${common}VeziFormSection.vue`,
  sectionHeader: `${common}VeziSectionHeader.vue`,
  inset: `${common}VeziInset.vue`,
  popover: `${common}VeziPopover.vue`,
  empty: `${common}VeziEmptyState.vue`,
  foundation: `${common}foundation.ts`,
  stack: `${common}VeziStack.vue`,
  inline: `${common}VeziInline.vue`,
  spacer: `${common}VeziSpacer.vue`,
  split: `${common}VeziSplit.vue`,
  grid: `${common}VeziGrid.vue`,
  statRow: `${common}VeziStatRow.vue`,
  searchField: `${common}VeziSearchField.vue`,
  listSurface: 'packages/vezi-ui/src/components/VeziListViewSurface.vue',
  popoverContent: 'packages/vezi-ui/src/components/ui/popover/PopoverContent.vue',
  selectContent: 'packages/vezi-ui/src/components/ui/select/SelectContent.vue',
  entityList: 'packages/vezi-ui/src/components/entity-list/VeziEntityListViewBase.vue',
}

export const designLabSections: DesignLabSection[] = [
  {
    sectionId: 'buttons',
    title: 'Buttons',
    description:
      'Buttons use shared tones, sizes, bleed helpers, and full-size behaviors. Feature code should choose semantic props instead of utility overrides.',
    specimen: ButtonsSystemExample,
    usageCode: `<VeziButton tone="primary" size="m">Analyze</VeziButton>
<VeziButton tone="ghostBorder" size="m" pill>Pill action</VeziButton>
<VeziButton tone="toolbar" size="s" icon-only aria-label="Add">+</VeziButton>
<VeziButton tone="ghost" size="sm" chrome="bare" full-size radius="none" justify="start">
  Full-size bucket action
</VeziButton>`,
    sourceCode: buttonsSource,
    sourcePath: `${examples}ButtonsSystemExample.vue`,
    implementationPaths: [ui.button],
  },
  {
    sectionId: 'cards',
    title: 'Cards and Tiles',
    description:
      'Metric surfaces, placeholders, and interactive rows are built from shared card surfaces, metric cards, and selectable tiles with locked spacing and radius behavior.',
    specimen: CardsSystemExample,
    usageCode: `<VeziMetricCard label="Token analysis" value="1.8M" badge="High" tone="warning" />
<VeziCard surface="inset" size="sm">…</VeziCard>
<VeziSelectableTile selected>…</VeziSelectableTile>`,
    sourceCode: cardsSource,
    sourcePath: `${examples}CardsSystemExample.vue`,
    implementationPaths: [ui.card, ui.metric, ui.tile],
  },
  {
    sectionId: 'status',
    title: 'Status and Alerts',
    description:
      'Status chips and alert panels centralize tone, variant, and border semantics so feature templates do not encode status styling locally.',
    specimen: StatusSystemExample,
    usageCode: `<VeziStatusBadge tone="warning">Warning</VeziStatusBadge>
<VeziStatusBadge tone="info" variant="outline">Info</VeziStatusBadge>
<VeziAlertPanel tone="info">…</VeziAlertPanel>`,
    sourceCode: statusSource,
    sourcePath: `${examples}StatusSystemExample.vue`,
    implementationPaths: [ui.statusBadge, ui.alert],
  },
  {
    sectionId: 'forms',
    title: 'Form Controls',
    description:
      'Form sections standardize shell spacing, text-line alignment, control sizing, and icon-led select treatments while keeping the underlying controls shared.',
    specimen: FormsSystemExample,
    usageCode: `<VeziFormSection title="Capture settings" description="…">
  <VeziInput placeholder="Quorvane" />
</VeziFormSection>`,
    sourceCode: formsSource,
    sourcePath: `${examples}FormsSystemExample.vue`,
    implementationPaths: [ui.formSection, ui.sectionHeader, ui.inset],
  },
  {
    sectionId: 'overlays',
    title: 'Popovers and Dialogs',
    description:
      'Overlay triggers and menu rows use icon-led semantic actions, denser menu spacing, and explicit anchor placement so alignment and chrome stay consistent.',
    specimen: OverlaySystemExample,
    usageCode: `<VeziPopover anchor="bottom-end" align="end" variant="menu" size="sm">
  <template #trigger><VeziButton tone="ghostBorder">Open menu</VeziButton></template>
  <VeziButton tone="quiet" size="sm" full-width justify="start">Refresh</VeziButton>
</VeziPopover>`,
    sourceCode: overlaysSource,
    sourcePath: `${examples}OverlaySystemExample.vue`,
    implementationPaths: [ui.button, ui.popover, ui.card],
  },
  {
    sectionId: 'empty-states',
    title: 'Empty States',
    description:
      'Empty states own the icon shell, action spacing, and placeholder surface so the same guidance pattern appears across the app.',
    specimen: EmptySystemExample,
    usageCode: `<VeziEmptyState title="No project data yet" description="…">
  <template #icon><Folder /></template>
  <template #actions><VeziButton tone="secondary" size="sm">Run sync</VeziButton></template>
</VeziEmptyState>`,
    sourceCode: emptySource,
    sourcePath: `${examples}EmptySystemExample.vue`,
    implementationPaths: [ui.empty, ui.card],
  },
  {
    sectionId: 'spacing',
    title: 'Spacing Scale',
    description:
      'Spacing is a first-class semantic scale. Use named sizes through layout, inset, and spacer primitives so component rhythm expresses relationship instead of raw pixel utilities.',
    specimen: SpacingSystemExample,
    usageCode: `<VeziStack gap="xs">…</VeziStack>
<VeziSpacer size="s" />
<VeziInset size="m" top="xs">…</VeziInset>`,
    sourceCode: spacingSource,
    sourcePath: `${examples}SpacingSystemExample.vue`,
    implementationPaths: [ui.foundation, ui.stack, ui.inline, ui.inset, ui.spacer],
  },
  {
    sectionId: 'layout',
    title: 'Layout Primitives',
    description:
      'Shared split and grid primitives replace repeated flex/grid shells so templates stay shorter and more uniform across the app.',
    specimen: LayoutSystemExample,
    usageCode: `<VeziSplit stack-below="sm">…</VeziSplit>
<VeziGrid preset="sidebar">…</VeziGrid>`,
    sourceCode: layoutSource,
    sourcePath: `${examples}LayoutSystemExample.vue`,
    implementationPaths: [ui.split, ui.grid],
  },
  {
    sectionId: 'typography',
    title: 'Typography and Headers',
    description:
      'Page and section headers use one shared primitive that centralizes hierarchy, meta placement, and the relationship between overline, title, and description.',
    specimen: TypographySystemExample,
    usageCode: `<VeziSectionHeader overline="Midpoint review" title="Desktop Design Lab" description="…">
  <template #meta><VeziStatusBadge tone="info">Ready for critique</VeziStatusBadge></template>
</VeziSectionHeader>`,
    sourceCode: typographySource,
    sourcePath: `${examples}TypographySystemExample.vue`,
    implementationPaths: [ui.sectionHeader, ui.statusBadge],
  },
  {
    sectionId: 'card-optics',
    title: 'Optical Card Standards',
    description:
      'Cards now differentiate between metric, form, and icon-led content. The shell can stay consistent while internal alignment and edge insets adjust for optical correctness.',
    specimen: CardOpticsStandardExample,
    usageCode: `<VeziMetricCard … />
<VeziFormSection … />
<VeziEmptyState title="No captures yet" …><template #icon><Inbox /></template></VeziEmptyState>`,
    sourceCode: cardOpticsSource,
    sourcePath: `${examples}CardOpticsStandardExample.vue`,
    implementationPaths: [ui.card, ui.formSection, ui.metric, ui.empty],
  },
  {
    sectionId: 'card-scale',
    title: 'Card Size Scale',
    description:
      'Card sizes now carry different radii and density so small, medium, and large surfaces feel optically balanced instead of reusing one corner treatment everywhere.',
    specimen: CardSizeStandardExample,
    usageCode: `<VeziCard surface="elevated" size="s">…</VeziCard>
<VeziCard surface="elevated" size="l">…</VeziCard>`,
    sourceCode: cardSizeSource,
    sourcePath: `${examples}CardSizeStandardExample.vue`,
    implementationPaths: [ui.card, styleSheet],
  },
  {
    sectionId: 'elevation-borders',
    title: 'Elevation and Borders',
    description:
      'Surface hierarchy uses named border and shadow rules. Raised cards use a tight neutral bottom-right edge shadow with fast falloff; overlays use the stronger floating shell.',
    specimen: ElevationStandardExample,
    usageCode: `<VeziCard surface="primary">…</VeziCard>
<VeziCard surface="elevated" size="l">…</VeziCard>
<VeziPopover variant="menu" anchor="bottom-start">…</VeziPopover>`,
    sourceCode: elevationSource,
    sourcePath: `${examples}ElevationStandardExample.vue`,
    implementationPaths: [ui.foundation, ui.card, ui.popover, ui.popoverContent, ui.selectContent],
  },
  {
    sectionId: 'color-standards',
    title: 'Color Standards',
    description:
      'Desktop keeps zinc neutrals as the base and locks bright accents to four semantic families only: emerald for success, amber for warning, sky for info, and destructive red for failure. Progress bars should use the bright accent fills, not muted dusty variants.',
    specimen: ColorStandardsExample,
    usageCode: `<VeziStatusBadge tone="success" variant="soft" size="xs">emerald</VeziStatusBadge>
<VeziStatRow label="Success bar" value="72% left" :progress="72" tone="success" />
<VeziAlertPanel tone="info">…</VeziAlertPanel>`,
    sourceCode: colorSource,
    sourcePath: `${examples}ColorStandardsExample.vue`,
    implementationPaths: [styleSheet, ui.statusBadge, ui.alert, ui.statRow],
  },
  {
    sectionId: 'search-field',
    title: 'Search Field Standard',
    description:
      'Search now has one shared shell for both animated toolbar triggers and persistent input fields. The icon, text inset, clear affordance, border, and shadow all stay consistent.',
    specimen: SearchFieldStandardExample,
    usageCode: `<VeziSearchField v-model="query" v-model:expanded="open" expanded-width-class="w-72" />
<VeziSearchField v-model="query" :collapsible="false" expanded-width-class="w-full max-w-md" />`,
    sourceCode: searchFieldSource,
    sourcePath: `${examples}SearchFieldStandardExample.vue`,
    implementationPaths: [ui.searchField, ui.foundation, ui.listSurface],
  },
  {
    sectionId: 'list-filters',
    title: 'List Surface and Filters',
    description:
      'List shells own the surrounding chrome, rows stay borderless and lighter at the bottom edge, and filter browsing uses sectioned popovers with icon-first rows and a nested category search.',
    specimen: ListFilterStandardExample,
    usageCode: `<VeziListViewSurface v-model:search-value="query" card-title="Captured sessions" :result-count="rows.length">
  <template #controls><VeziPopover variant="panel" size="sm" anchor="bottom-end">…</VeziPopover></template>
  …rows…
</VeziListViewSurface>`,
    sourceCode: listFilterSource,
    sourcePath: `${examples}ListFilterStandardExample.vue`,
    implementationPaths: [ui.listSurface, ui.entityList, ui.searchField, ui.popover, ui.button],
  },
]
