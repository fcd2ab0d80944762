import {
  BadgeCheck,
  CircleDot,
  Clock3,
  Mail,
  MailCheck,
  Rows3,
  Shield,
  ShieldCheck,
  Tag,
  UserCheck,
  UserCog,
  UserRound,
  UserX,
} from 'lucide-vue-next'
import type { Component } from 'vue'

const ICONS: Record<string, Component> = {
  'user-round': UserRound,
  mail: Mail,
  'circle-dot': CircleDot,
  shield: Shield,
  tag: Tag,
  'rows-3': Rows3,
  'shield-check': ShieldCheck,
  'user-cog': UserCog,
  'mail-check': MailCheck,
  'badge-check': BadgeCheck,
  'clock-3': Clock3,
  'user-x': UserX,
  'user-check': UserCheck,
}

export function iconByName(name: string): Component {
  return ICONS[name] ?? Rows3
}
